package com.tovanpasswords.sync.bench;

import com.tovanpasswords.sync.VornNoiseNative;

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
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CyclicBarrier;

/**
 * JniBench times the library the way the app reaches it, through the native
 * methods of VornNoiseNative: whole KK and NK handshake pairs, transport round
 * trips (encrypt on one side, decrypt on the other) of several sizes, and the
 * same round trips from several threads at once, each on its own session pair.
 *
 * <p>Every figure comes from a warm-up followed by several timed rounds and is
 * reported as the median, minimum and maximum over the rounds, with the
 * rounds themselves in order. Every call's result is checked, so a figure is
 * never the cost of a failing path.
 *
 * <p>Usage: {@code java -Djava.library.path=<dir of libvornnoise.so>
 * com.tovanpasswords.sync.bench.JniBench [--quick] [--threads-only] <output.json>}.
 * With {@code --quick} the rounds are short, for checking that the harness
 * runs; with {@code --threads-only} only the threads figures are made.
 */
public final class JniBench {
    private static final int[] SIZES = {64, 1024, 16384, 65519};
    private static final int[] THREADS = {1, 2, 4, 8};
    private static final byte[] EMPTY = new byte[0];

    private JniBench() {}

    /** How long to warm up and how many rounds of what length to time. */
    private record Settings(long warmupNanos, long roundNanos, int rounds) {
        static Settings of(boolean quick) {
            return quick ? new Settings(50_000_000L, 20_000_000L, 3) : new Settings(1_000_000_000L, 200_000_000L, 7);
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

    /** A KK initiator and responder, or an NK pair, in transport mode. */
    private record SessionPair(long initiator, long responder) {
        void close() {
            VornNoiseNative.nativeClose(initiator);
            VornNoiseNative.nativeClose(responder);
        }
    }

    /** One measured operation, run a given number of times back to back. */
    @FunctionalInterface
    private interface Loop {
        void run(long iterations);
    }

    private static RawKeys initiatorKeys;
    private static RawKeys responderKeys;

    public static void main(String[] args) throws Exception {
        List<String> flags = new ArrayList<>(Arrays.asList(args));
        String output = flags.isEmpty() ? null : flags.remove(flags.size() - 1);
        boolean quick = flags.remove("--quick");
        boolean threadsOnly = flags.remove("--threads-only");
        if (output == null || output.startsWith("--") || !flags.isEmpty()) {
            System.err.println("usage: JniBench [--quick] [--threads-only] <output.json>");
            System.exit(2);
        }
        Settings settings = Settings.of(quick);
        KeyPairGenerator generator = KeyPairGenerator.getInstance("X25519");
        initiatorKeys = RawKeys.generate(generator);
        responderKeys = RawKeys.generate(generator);
        checkHandshakeHashes();

        Json out = new Json();
        out.begin();
        out.field("jvm", System.getProperty("java.vm.name") + " " + System.getProperty("java.runtime.version"));
        out.field("available_processors", Runtime.getRuntime().availableProcessors());
        out.field("rounds", settings.rounds());
        out.field("round_ms", settings.roundNanos() / 1e6);
        out.field("warmup_ms", settings.warmupNanos() / 1e6);

        if (!threadsOnly) {
            out.open("handshake_ns");
            out.stats("kk_pair", timePerIteration(JniBench::kkPairs, settings));
            out.stats("nk_pair", timePerIteration(JniBench::nkPairs, settings));
            out.close();

            out.open("transport_ns");
            for (int size : SIZES) {
                SessionPair pair = kkPair();
                byte[] plaintext = plaintextOf(size);
                out.stats(Integer.toString(size), timePerIteration(n -> roundTrips(pair, plaintext, n), settings));
                pair.close();
            }
            out.close();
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

    // ---- the measured operations ----

    private static void kkPairs(long iterations) {
        for (long i = 0; i < iterations; i++) kkPair().close();
    }

    private static void nkPairs(long iterations) {
        for (long i = 0; i < iterations; i++) nkPair().close();
    }

    // kkPair creates both sides with the plain methods and runs both
    // handshake messages (empty payloads); both end in transport mode.
    private static SessionPair kkPair() {
        long initiator = VornNoiseNative.nativeCreateKkInitiator(
                initiatorKeys.privateKey(), initiatorKeys.publicKey(), responderKeys.publicKey());
        long responder = VornNoiseNative.nativeCreateKkResponder(
                responderKeys.privateKey(), responderKeys.publicKey(), initiatorKeys.publicKey());
        return handshake(initiator, responder);
    }

    private static SessionPair nkPair() {
        long initiator = VornNoiseNative.nativeCreateNkInitiator(responderKeys.publicKey());
        long responder = VornNoiseNative.nativeCreateNkResponder(responderKeys.privateKey(), responderKeys.publicKey());
        return handshake(initiator, responder);
    }

    private static SessionPair handshake(long initiator, long responder) {
        byte[] first = VornNoiseNative.nativeWriteHandshake(initiator, EMPTY);
        expectLength(VornNoiseNative.nativeReadHandshake(responder, expectLength(first, 48)), 0);
        byte[] second = VornNoiseNative.nativeWriteHandshake(responder, EMPTY);
        expectLength(VornNoiseNative.nativeReadHandshake(initiator, expectLength(second, 48)), 0);
        return new SessionPair(initiator, responder);
    }

    // roundTrips seals on the initiator and opens on the responder. The
    // plaintext's first and last bytes are checked: a wrong key or nonce
    // would already have thrown, a wrong copy would not.
    private static void roundTrips(SessionPair pair, byte[] plaintext, long iterations) {
        int last = plaintext.length - 1;
        for (long i = 0; i < iterations; i++) {
            byte[] ciphertext = VornNoiseNative.nativeEncrypt(pair.initiator(), plaintext);
            byte[] opened = VornNoiseNative.nativeDecrypt(pair.responder(), expectLength(ciphertext, plaintext.length + 16));
            if (expectLength(opened, plaintext.length)[0] != plaintext[0] || opened[last] != plaintext[last]) {
                throw new IllegalStateException("transport round trip changed the plaintext");
            }
        }
    }

    // ---- timing ----

    // timePerIteration calibrates an iteration count that fills one round,
    // keeps running until the warm-up time is spent, then times the rounds.
    // Gives nanoseconds per iteration.
    private static Stats timePerIteration(Loop loop, Settings settings) {
        long iterations = 1;
        long warmupEnd = System.nanoTime() + settings.warmupNanos();
        while (true) {
            long elapsed = timed(loop, iterations);
            if (elapsed >= settings.roundNanos() / 4) {
                iterations = Math.max(1, iterations * settings.roundNanos() / elapsed);
                break;
            }
            iterations *= 2;
        }
        while (System.nanoTime() < warmupEnd) timed(loop, iterations);
        double[] perIteration = new double[settings.rounds()];
        for (int r = 0; r < perIteration.length; r++) {
            perIteration[r] = (double) timed(loop, iterations) / iterations;
        }
        return Stats.of(perIteration);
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
            for (int t = 0; t < threads; t++) pairs.add(kkPair());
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
        for (SessionPair pair : List.of(kkPair(), nkPair())) {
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

    private static byte[] plaintextOf(int size) {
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
