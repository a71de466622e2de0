package com.tovanpasswords.sync.bench;

import com.tovanpasswords.sync.VornNoiseNative;

import org.bouncycastle.crypto.InvalidCipherTextException;

import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.interfaces.XECPrivateKey;
import java.security.interfaces.XECPublicKey;
import java.util.ArrayList;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.CyclicBarrier;

/**
 * JniBench times the library the way the app reaches it, through the native
 * methods of VornNoiseNative: whole KK and NK handshake pairs, transport round
 * trips (encrypt on one side, decrypt on the other) of several sizes, and the
 * same round trips from several threads at once, each on its own session pair.
 * Beside the library, in the same run and round by round, it times what the
 * library is measured against: the cheapest JNI transport path that keeps
 * the library's boundary rules (JniFloor), with and without the library's
 * wipe of plaintext buffers, and a pure-Java Noise over BouncyCastle
 * (BcNoise) on the same handshakes and transport sizes.
 *
 * <p>Every figure comes from a warm-up followed by several timed rounds and is
 * reported as the median, minimum and maximum over the rounds, with the
 * rounds themselves in order. Figures that are compared take their rounds in
 * turn, so round i of each ran at nearly the same moment. Every call's result
 * is checked, so a figure is never the cost of a failing path, and before
 * anything is timed NoiseChecks holds BcNoise to the public vectors (when
 * their folder is there) and BcNoise, the floor and the library to each
 * other's bytes.
 *
 * <p>Usage: {@code java -Djava.library.path=<dirs of libvornnoise.so and
 * libvornjnifloor.so> -cp <classes>:bcprov.jar com.tovanpasswords.sync.bench.JniBench
 * [--quick] [--threads-only] [--vectors <dir>] <output.json>}. With
 * {@code --quick} the rounds are short, for checking that the harness runs;
 * with {@code --threads-only} only the threads figures are made;
 * {@code --vectors} names the folder of noise-kk-nk.json.
 */
public final class JniBench {
    private static final int[] SIZES = {64, 1024, 16384, 65519};
    private static final int[] THREADS = {1, 2, 4, 8};
    private static final byte[] EMPTY = new byte[0];
    static final byte[] PROLOGUE = "tovan-sync-v1".getBytes(StandardCharsets.US_ASCII);

    private JniBench() {}

    /**
     * How long to warm up and how many rounds of what length to time. Many
     * short rounds rather than a few long ones: on a shared machine the load
     * changes within a fraction of a second, and figures compared round by
     * round are the more alike the closer in time their rounds ran.
     */
    private record Settings(long warmupNanos, long roundNanos, int rounds) {
        static Settings of(boolean quick) {
            return quick ? new Settings(50_000_000L, 20_000_000L, 3) : new Settings(1_000_000_000L, 40_000_000L, 35);
        }
    }

    /** Median, minimum and maximum of one measured quantity over the rounds. */
    private record Stats(double median, double min, double max, double[] rounds) {
        static Stats of(double[] values) {
            double[] sorted = values.clone();
            Arrays.sort(sorted);
            int n = sorted.length;
            double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
            return new Stats(median, sorted[0], sorted[n - 1], values);
        }
    }

    /** A raw X25519 key pair: 32-byte scalar and 32-byte little-endian u. */
    private record RawKeys(byte[] privateKey, byte[] publicKey) {
        static RawKeys generate(KeyPairGenerator generator) {
            KeyPair pair = generator.generateKeyPair();
            byte[] scalar = ((XECPrivateKey) pair.getPrivate()).getScalar().orElseThrow();
            byte[] u = littleEndian32(((XECPublicKey) pair.getPublic()).getU());
            return new RawKeys(scalar, u);
        }
    }

    /** Both ends of one transport channel: seal on one end, open on the other. */
    private interface Channel {
        byte[] seal(byte[] plaintext);

        byte[] open(byte[] ciphertext);

        default void close() {}
    }

    /** A KK initiator and responder, or an NK pair, in transport mode. */
    private record SessionPair(long initiator, long responder) implements Channel {
        public byte[] seal(byte[] plaintext) {
            return VornNoiseNative.nativeEncrypt(initiator, plaintext);
        }

        public byte[] open(byte[] ciphertext) {
            return VornNoiseNative.nativeDecrypt(responder, ciphertext);
        }

        public void close() {
            VornNoiseNative.nativeClose(initiator);
            VornNoiseNative.nativeClose(responder);
        }
    }

    /** What a JniFloor pair does beyond the cheapest path: nothing, the wipe, or the wipe and the checks. */
    private enum FloorSteps { NONE, WIPE, WIPE_AND_CHECKS }

    /** A JniFloor session pair keyed with one random key per direction. */
    private record FloorPair(long initiator, long responder, FloorSteps steps) implements Channel {
        static FloorPair create(FloorSteps steps) {
            SecureRandom random = new SecureRandom();
            byte[] forward = new byte[32];
            byte[] backward = new byte[32];
            random.nextBytes(forward);
            random.nextBytes(backward);
            return new FloorPair(JniFloor.nativeCreate(forward, backward), JniFloor.nativeCreate(backward, forward),
                    steps);
        }

        public byte[] seal(byte[] plaintext) {
            return switch (steps) {
                case NONE -> JniFloor.nativeSeal(initiator, plaintext);
                case WIPE -> JniFloor.nativeSealWiping(initiator, plaintext);
                case WIPE_AND_CHECKS -> JniFloor.nativeSealChecked(initiator, plaintext);
            };
        }

        public byte[] open(byte[] ciphertext) {
            return switch (steps) {
                case NONE -> JniFloor.nativeOpen(responder, ciphertext);
                case WIPE -> JniFloor.nativeOpenWiping(responder, ciphertext);
                case WIPE_AND_CHECKS -> JniFloor.nativeOpenChecked(responder, ciphertext);
            };
        }

        public void close() {
            JniFloor.nativeClose(initiator);
            JniFloor.nativeClose(responder);
        }
    }

    /** BcNoise transports of both sides of one handshake. */
    private record BcPair(BcNoise.Transport initiator, BcNoise.Transport responder) implements Channel {
        public byte[] seal(byte[] plaintext) {
            return initiator.encrypt(plaintext);
        }

        public byte[] open(byte[] ciphertext) {
            try {
                return responder.decrypt(ciphertext);
            } catch (InvalidCipherTextException refused) {
                throw new IllegalStateException("BcNoise refused a transport message", refused);
            }
        }
    }

    /** One measured operation, run a given number of times back to back. */
    @FunctionalInterface
    private interface Loop {
        void run(long iterations);
    }

    private static RawKeys initiatorKeys;
    private static RawKeys responderKeys;
    private static final SecureRandom BC_RANDOM = new SecureRandom();

    public static void main(String[] args) throws Exception {
        List<String> flags = new ArrayList<>(Arrays.asList(args));
        String output = flags.isEmpty() ? null : flags.remove(flags.size() - 1);
        boolean quick = flags.remove("--quick");
        boolean threadsOnly = flags.remove("--threads-only");
        Path vectors = null;
        int vectorsFlag = flags.indexOf("--vectors");
        if (vectorsFlag >= 0 && vectorsFlag + 1 < flags.size()) {
            vectors = Path.of(flags.remove(vectorsFlag + 1));
            flags.remove(vectorsFlag);
        }
        if (output == null || output.startsWith("--") || !flags.isEmpty()) {
            System.err.println("usage: JniBench [--quick] [--threads-only] [--vectors <dir>] <output.json>");
            System.exit(2);
        }
        Settings settings = Settings.of(quick);
        KeyPairGenerator generator = KeyPairGenerator.getInstance("X25519");
        initiatorKeys = RawKeys.generate(generator);
        responderKeys = RawKeys.generate(generator);
        checkHandshakeHashes();
        String vectorCheck = checkVectors(vectors);
        for (BcNoise.Pattern pattern : BcNoise.Pattern.values()) NoiseChecks.checkAgainstLibrary(pattern);
        String libraryCheck = "BcNoise, the library and the JNI floor wrote the same bytes for KK and NK "
                + "(handshake messages, hashes, transport messages of 0 to 65519 bytes both ways)";
        System.out.println("JniBench: " + vectorCheck + "; " + libraryCheck);

        Json out = new Json();
        out.begin();
        out.field("jvm", System.getProperty("java.vm.name") + " " + System.getProperty("java.runtime.version"));
        out.field("available_processors", Runtime.getRuntime().availableProcessors());
        out.field("rounds", settings.rounds());
        out.field("round_ms", settings.roundNanos() / 1e6);
        out.field("warmup_ms", settings.warmupNanos() / 1e6);
        out.open("checks");
        out.field("vectors", vectorCheck);
        out.field("library", libraryCheck);
        out.close();

        if (!threadsOnly) {
            Figures figures = new Figures();
            for (BcNoise.Pattern pattern : BcNoise.Pattern.values()) {
                String key = pattern.name().toLowerCase(Locale.ROOT) + "_pair";
                Stats[] turns = timeInTurns(settings, n -> libraryPairs(pattern, n), n -> bcPairs(pattern, n));
                figures.put("handshake_ns", key, turns[0]);
                figures.put("bc_handshake_ns", key, turns[1]);
            }
            for (int size : SIZES) {
                byte[] plaintext = plaintextOf(size);
                List<Channel> channels = List.of(libraryPair(BcNoise.Pattern.KK), FloorPair.create(FloorSteps.NONE),
                        FloorPair.create(FloorSteps.WIPE), FloorPair.create(FloorSteps.WIPE_AND_CHECKS),
                        bcPair(BcNoise.Pattern.KK));
                Stats[] turns = timeInTurns(settings,
                        channels.stream().map(c -> (Loop) n -> roundTrips(c, plaintext, n)).toArray(Loop[]::new));
                String[] sections = {"transport_ns", "floor_ns", "floor_wipe_ns", "floor_checked_ns", "bc_transport_ns"};
                for (int i = 0; i < sections.length; i++) figures.put(sections[i], Integer.toString(size), turns[i]);
                channels.forEach(Channel::close);
            }
            figures.write(out);
        }

        out.open("threads_bytes_per_s");
        for (int size : SIZES) {
            Stats[] byThreads = aggregateThroughput(size, settings);
            out.open(Integer.toString(size));
            for (int i = 0; i < THREADS.length; i++) out.stats(Integer.toString(THREADS[i]), byThreads[i]);
            out.close();
        }
        out.close();
        out.end();
        Files.writeString(Path.of(output), out.toString(), StandardCharsets.UTF_8);
    }

    // checkVectors holds BcNoise to the public vectors, or says that their
    // folder is absent (a user's clone has none); the check against the
    // library runs either way.
    private static String checkVectors(Path folder) throws IOException {
        Path file = folder == null ? null : folder.resolve("noise-kk-nk.json");
        if (file == null || !Files.isRegularFile(file)) {
            String absent = "public vectors not found (" + (folder == null ? "no --vectors given" : file)
                    + "): BcNoise checked against the library only";
            System.err.println("JniBench: " + absent);
            return absent;
        }
        int checked = NoiseChecks.checkVectors(file);
        return "BcNoise matched all " + checked + " KK and NK vectors of noise-kk-nk.json, and refused each of "
                + "their messages with one byte flipped";
    }

    /** Figures by section and key, written in the order they were put. */
    private static final class Figures {
        private final Map<String, Map<String, Stats>> sections = new LinkedHashMap<>();

        void put(String section, String key, Stats stats) {
            sections.computeIfAbsent(section, s -> new LinkedHashMap<>()).put(key, stats);
        }

        void write(Json out) {
            sections.forEach((section, figures) -> {
                out.open(section);
                figures.forEach(out::stats);
                out.close();
            });
        }
    }

    // ---- the measured operations ----

    private static void libraryPairs(BcNoise.Pattern pattern, long iterations) {
        for (long i = 0; i < iterations; i++) libraryPair(pattern).close();
    }

    private static void bcPairs(BcNoise.Pattern pattern, long iterations) {
        for (long i = 0; i < iterations; i++) bcPair(pattern);
    }

    // libraryPair creates both sides with the plain methods and runs both
    // handshake messages (empty payloads); both end in transport mode.
    private static SessionPair libraryPair(BcNoise.Pattern pattern) {
        long initiator = pattern == BcNoise.Pattern.KK
                ? VornNoiseNative.nativeCreateKkInitiator(
                        initiatorKeys.privateKey(), initiatorKeys.publicKey(), responderKeys.publicKey())
                : VornNoiseNative.nativeCreateNkInitiator(responderKeys.publicKey());
        long responder = pattern == BcNoise.Pattern.KK
                ? VornNoiseNative.nativeCreateKkResponder(
                        responderKeys.privateKey(), responderKeys.publicKey(), initiatorKeys.publicKey())
                : VornNoiseNative.nativeCreateNkResponder(responderKeys.privateKey(), responderKeys.publicKey());
        byte[] first = VornNoiseNative.nativeWriteHandshake(initiator, EMPTY);
        expectLength(VornNoiseNative.nativeReadHandshake(responder, expectLength(first, 48)), 0);
        byte[] second = VornNoiseNative.nativeWriteHandshake(responder, EMPTY);
        expectLength(VornNoiseNative.nativeReadHandshake(initiator, expectLength(second, 48)), 0);
        return new SessionPair(initiator, responder);
    }

    // bcPair does with BcNoise what libraryPair does with the library: both
    // sides from the same static keys, fresh ephemerals, both messages with
    // empty payloads.
    private static BcPair bcPair(BcNoise.Pattern pattern) {
        boolean kk = pattern == BcNoise.Pattern.KK;
        BcNoise.HandshakeState initiator = new BcNoise.HandshakeState(pattern, true, PROLOGUE,
                kk ? initiatorKeys.privateKey() : null, kk ? initiatorKeys.publicKey() : null,
                responderKeys.publicKey(), null, BC_RANDOM);
        BcNoise.HandshakeState responder = new BcNoise.HandshakeState(pattern, false, PROLOGUE,
                responderKeys.privateKey(), responderKeys.publicKey(), kk ? initiatorKeys.publicKey() : null, null,
                BC_RANDOM);
        try {
            expectLength(responder.readMessage(expectLength(initiator.writeMessage(EMPTY), 48)), 0);
            expectLength(initiator.readMessage(expectLength(responder.writeMessage(EMPTY), 48)), 0);
        } catch (InvalidCipherTextException refused) {
            throw new IllegalStateException("BcNoise refused a handshake message", refused);
        }
        return new BcPair(initiator.transport(), responder.transport());
    }

    // roundTrips seals on one end and opens on the other. The plaintext's
    // first and last bytes are checked: a wrong key or nonce would already
    // have thrown, a wrong copy would not.
    private static void roundTrips(Channel channel, byte[] plaintext, long iterations) {
        int last = plaintext.length - 1;
        for (long i = 0; i < iterations; i++) {
            byte[] ciphertext = channel.seal(plaintext);
            byte[] opened = channel.open(expectLength(ciphertext, plaintext.length + 16));
            if (expectLength(opened, plaintext.length)[0] != plaintext[0] || opened[last] != plaintext[last]) {
                throw new IllegalStateException("transport round trip changed the plaintext");
            }
        }
    }

    // ---- timing ----

    // timeInTurns calibrates for each loop an iteration count that fills one
    // round, runs the loops in turn until every loop has had the warm-up
    // time, then times the rounds, each round once through every loop, in an
    // order drawn afresh for every round: a loop that always ran after the
    // same one would carry what that one leaves behind (a pure-Java loop's
    // garbage, the caches it filled) into all of its rounds. Gives
    // nanoseconds per iteration, per loop.
    private static Stats[] timeInTurns(Settings settings, Loop... loops) {
        long[] iterations = new long[loops.length];
        for (int l = 0; l < loops.length; l++) {
            long count = 1;
            while (true) {
                long elapsed = timed(loops[l], count);
                if (elapsed >= settings.roundNanos() / 4) {
                    iterations[l] = Math.max(1, count * settings.roundNanos() / elapsed);
                    break;
                }
                count *= 2;
            }
        }
        long warmupEnd = System.nanoTime() + settings.warmupNanos() * loops.length;
        while (System.nanoTime() < warmupEnd) {
            for (int l = 0; l < loops.length; l++) timed(loops[l], iterations[l]);
        }
        double[][] perIteration = new double[loops.length][settings.rounds()];
        List<Integer> order = new ArrayList<>();
        for (int l = 0; l < loops.length; l++) order.add(l);
        // Seeded, so that a run can be repeated in the same order.
        Random shuffler = new Random(loops.length);
        for (int r = 0; r < settings.rounds(); r++) {
            Collections.shuffle(order, shuffler);
            for (int l : order) perIteration[l][r] = (double) timed(loops[l], iterations[l]) / iterations[l];
        }
        Stats[] stats = new Stats[loops.length];
        for (int l = 0; l < loops.length; l++) stats[l] = Stats.of(perIteration[l]);
        return stats;
    }

    private static long timed(Loop loop, long iterations) {
        long start = System.nanoTime();
        loop.run(iterations);
        return System.nanoTime() - start;
    }

    // aggregateThroughput runs the transport loop on each thread count in
    // turn, every thread on its own session pair, and gives per thread count
    // the plaintext bytes all threads moved per second. The counts take turns
    // round by round, so round i of every count ran at nearly the same
    // moment and their ratio is not skewed by drift in the machine's load.
    // The first round only warms up.
    private static Stats[] aggregateThroughput(int size, Settings settings) throws Exception {
        List<List<SessionPair>> pairsByCount = new ArrayList<>();
        for (int threads : THREADS) {
            List<SessionPair> pairs = new ArrayList<>();
            for (int t = 0; t < threads; t++) pairs.add(libraryPair(BcNoise.Pattern.KK));
            pairsByCount.add(pairs);
        }
        byte[] plaintext = plaintextOf(size);
        double[][] rounds = new double[THREADS.length][settings.rounds()];
        for (int r = -1; r < settings.rounds(); r++) {
            for (int i = 0; i < THREADS.length; i++) {
                double bytesPerSecond = concurrentRound(pairsByCount.get(i), plaintext, settings.roundNanos());
                if (r >= 0) rounds[i][r] = bytesPerSecond;
            }
        }
        Stats[] stats = new Stats[THREADS.length];
        for (int i = 0; i < THREADS.length; i++) {
            pairsByCount.get(i).forEach(SessionPair::close);
            stats[i] = Stats.of(rounds[i]);
        }
        return stats;
    }

    private static double concurrentRound(List<SessionPair> pairs, byte[] plaintext, long roundNanos)
            throws Exception {
        int threads = pairs.size();
        CyclicBarrier start = new CyclicBarrier(threads + 1);
        long[] counts = new long[threads];
        Throwable[] failures = new Throwable[threads];
        StopFlag stop = new StopFlag();
        Thread[] workers = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            final int index = t;
            workers[t] = new Thread(() -> {
                try {
                    start.await();
                    // The flag is read after every round trip, so that the
                    // round ends with all threads still busy.
                    long done = 0;
                    while (!stop.set) {
                        roundTrips(pairs.get(index), plaintext, 1);
                        done++;
                    }
                    counts[index] = done;
                } catch (Throwable failure) {
                    failures[index] = failure;
                }
            }, "bench-" + t);
            workers[t].start();
        }
        start.await();
        long begin = System.nanoTime();
        Thread.sleep(roundNanos / 1_000_000L, (int) (roundNanos % 1_000_000L));
        stop.set = true;
        for (Thread worker : workers) worker.join();
        long elapsed = System.nanoTime() - begin;
        long total = 0;
        for (int t = 0; t < threads; t++) {
            if (failures[t] != null) throw new IllegalStateException("worker failed", failures[t]);
            total += counts[t];
        }
        return total * (double) plaintext.length * 1e9 / elapsed;
    }

    private static final class StopFlag {
        volatile boolean set;
    }

    // ---- checks and helpers ----

    // checkHandshakeHashes makes sure both pair builders really agree before
    // anything is timed.
    private static void checkHandshakeHashes() {
        for (SessionPair pair : List.of(libraryPair(BcNoise.Pattern.KK), libraryPair(BcNoise.Pattern.NK))) {
            byte[] initiatorHash = VornNoiseNative.nativeHandshakeHash(pair.initiator());
            byte[] responderHash = VornNoiseNative.nativeHandshakeHash(pair.responder());
            if (!Arrays.equals(expectLength(initiatorHash, 32), responderHash)) {
                throw new IllegalStateException("handshake hashes differ");
            }
            pair.close();
        }
    }

    private static byte[] expectLength(byte[] bytes, int length) {
        if (bytes == null || bytes.length != length) {
            throw new IllegalStateException("expected " + length + " bytes, got "
                    + (bytes == null ? "null" : Integer.toString(bytes.length)));
        }
        return bytes;
    }

    static byte[] plaintextOf(int size) {
        byte[] plaintext = new byte[size];
        for (int i = 0; i < size; i++) plaintext[i] = (byte) (i * 31 + 7);
        return plaintext;
    }

    // littleEndian32 writes the u-coordinate as RFC 7748 encodes it.
    static byte[] littleEndian32(BigInteger u) {
        byte[] bigEndian = u.toByteArray();
        if (u.signum() < 0 || u.bitLength() > 256) throw new IllegalArgumentException("not a 32-byte value");
        byte[] little = new byte[32];
        for (int i = 0; i < 32 && i < bigEndian.length; i++) little[i] = bigEndian[bigEndian.length - 1 - i];
        return little;
    }

    /** A small writer of nested JSON objects with string and number fields. */
    private static final class Json {
        private final StringBuilder text = new StringBuilder();
        private final List<Boolean> firstInLevel = new ArrayList<>();

        void begin() {
            text.append('{');
            firstInLevel.add(true);
        }

        void end() {
            firstInLevel.remove(firstInLevel.size() - 1);
            text.append("}\n");
        }

        void open(String name) {
            key(name);
            text.append('{');
            firstInLevel.add(true);
        }

        void close() {
            firstInLevel.remove(firstInLevel.size() - 1);
            text.append('}');
        }

        void field(String name, String value) {
            key(name);
            text.append('"').append(value.replace("\\", "\\\\").replace("\"", "\\\"")).append('"');
        }

        void field(String name, double value) {
            key(name);
            text.append(number(value));
        }

        void stats(String name, Stats stats) {
            open(name);
            field("median", stats.median());
            field("min", stats.min());
            field("max", stats.max());
            key("rounds");
            text.append('[');
            for (int i = 0; i < stats.rounds().length; i++) {
                if (i > 0) text.append(',');
                text.append(number(stats.rounds()[i]));
            }
            text.append(']');
            close();
        }

        private void key(String name) {
            int level = firstInLevel.size() - 1;
            if (!firstInLevel.get(level)) text.append(',');
            firstInLevel.set(level, false);
            text.append('"').append(name).append("\":");
        }

        private static String number(double value) {
            return String.format(Locale.ROOT, "%.6g", value);
        }

        @Override
        public String toString() {
            return text.toString();
        }
    }
}
