package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Set;
import java.util.SplittableRandom;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicLongArray;
import java.util.concurrent.atomic.AtomicReferenceArray;
import java.util.function.Supplier;
import org.junit.jupiter.api.Test;

/**
 * SoakTest: sixteen threads call every native method for a while, mixing
 * sessions they share with sessions of their own, closes racing with
 * operations, and hostile arguments: null, empty, 1 MiB and random arrays;
 * closed, zero, negative and never-issued handles. Nothing may crash (CheckJNI
 * watches every call), every failure must be an IllegalStateException with
 * one of the library's own texts and no cause, every creation must return a
 * handle no other creation returned, and a session only one thread knows must
 * behave exactly as if nothing else ran. The run lasts vorn.soak.seconds
 * (CTest's short default; configure with -DVORN_SOAK_SECONDS=30 for the full
 * soak).
 */
class SoakTest {
    private static final int THREADS = 16;
    private static final int SHARED_PAIRS = 6;
    private static final int MIB = 1 << 20;

    private static final List<String> KEY_LABELS = List.of("local private key", "local public key",
            "responder public key", "initiator public key", "initiator ephemeral private key",
            "responder ephemeral private key");

    /** Every text the library can throw; anything else is a defect. */
    private static final Set<String> TEXTS = systemTexts();

    private static Set<String> systemTexts() {
        List<String> texts = new ArrayList<>(List.of(
                "Noise session handle is invalid or closed",
                "Noise handshake is already complete",
                "Noise session is closed",
                "Noise handshake is not complete",
                "Noise handshake hash must be 32 bytes",
                "local public key does not match local private key",
                "Noise handshake write attempted out of turn",
                "Noise handshake read attempted out of turn",
                "Noise handshake message exceeds 65535 bytes",
                "Noise plaintext exceeds transport limit",
                "Noise ciphertext exceeds transport limit",
                "state error: Exhausted",
                "input error",
                "diffie-hellman error",
                "decrypt error",
                "RNG error",
                "Null pointer in NewByteArray result"));
        for (String label : KEY_LABELS) {
            texts.add(label + " must be 32 bytes");
            texts.add("Null pointer in " + label);
        }
        for (String label : List.of("payload", "handshake message", "plaintext", "ciphertext")) {
            texts.add("Null pointer in " + label);
        }
        return Set.copyOf(texts);
    }

    private static long seconds() {
        return Long.getLong("vorn.soak.seconds", 5);
    }

    /** What the threads share: keys, session pairs, and the last messages written on them. */
    private static final class Shared {
        final KeyPair initiator = KeyPair.generate();
        final KeyPair responder = KeyPair.generate();
        final AtomicLongArray initiators = new AtomicLongArray(SHARED_PAIRS);
        final AtomicLongArray responders = new AtomicLongArray(SHARED_PAIRS);
        final AtomicReferenceArray<byte[]> handshakeMessages = new AtomicReferenceArray<>(SHARED_PAIRS);
        final AtomicReferenceArray<byte[]> ciphertexts = new AtomicReferenceArray<>(SHARED_PAIRS);
        /** Closed handles, for calls that must find nothing. */
        final AtomicLongArray closed = new AtomicLongArray(64);
        final Set<Long> issued = ConcurrentHashMap.newKeySet();
        final List<String> problems = Collections.synchronizedList(new ArrayList<>());
        final byte[][] huge = {randomBytes(MIB), new byte[MIB]};
    }

    private static final class Worker implements Runnable {
        private final Shared shared;
        private final SplittableRandom random;
        private final long deadline;

        Worker(Shared shared, long seed, long deadline) {
            this.shared = shared;
            this.random = new SplittableRandom(seed);
            this.deadline = deadline;
        }

        @Override
        public void run() {
            while (System.nanoTime() < deadline && shared.problems.size() < 20) {
                switch (random.nextInt(12)) {
                    case 0 -> replacePair();
                    case 1 -> hostileCreation();
                    case 2 -> handshakeOnSharedPair();
                    case 3, 4 -> transportOnSharedPair();
                    case 5 -> rekeyOrHash();
                    case 6 -> close(sharedHandle());
                    case 7, 8 -> hostileCall();
                    default -> privateSessions();
                }
            }
        }

        private void problem(String text) {
            shared.problems.add(Thread.currentThread().getName() + ": " + text);
        }

        /**
         * call runs one native method: its failure must be the library's own
         * IllegalStateException; a success must not return null. Gives the
         * result, or null after a failure.
         */
        private <T> T call(String method, Supplier<T> invocation) {
            try {
                T result = invocation.get();
                if (result == null) problem(method + " returned null without throwing");
                return result;
            } catch (IllegalStateException e) {
                if (e.getClass() != IllegalStateException.class || e.getCause() != null
                        || !TEXTS.contains(e.getMessage())) {
                    problem(method + " threw " + e.getClass().getName() + " \"" + e.getMessage() + "\"");
                }
            } catch (Throwable t) {
                problem(method + " threw " + t);
            }
            return null;
        }

        private void run(String method, Runnable invocation) {
            call(method, () -> {
                invocation.run();
                return Boolean.TRUE;
            });
        }

        private long created(String method, Supplier<Long> creation) {
            Long handle = call(method, creation);
            if (handle == null) return 0;
            if (handle <= 0) problem(method + " returned handle " + handle + " without throwing");
            if (!shared.issued.add(handle)) problem(method + " returned handle " + handle + " a second time");
            return handle;
        }

        private void close(long handle) {
            run("nativeClose", () -> nativeClose(handle));
            shared.closed.set(random.nextInt(shared.closed.length()), handle);
        }

        // --- arguments ---

        private long sharedHandle() {
            int pair = random.nextInt(SHARED_PAIRS);
            return random.nextBoolean() ? shared.initiators.get(pair) : shared.responders.get(pair);
        }

        /** A handle that names no session: closed, zero, negative or never issued. */
        private long deadHandle() {
            return switch (random.nextInt(5)) {
                case 0 -> shared.closed.get(random.nextInt(shared.closed.length()));
                case 1 -> 0;
                case 2 -> -1 - random.nextInt(1000);
                case 3 -> Long.MIN_VALUE;
                default -> Long.MAX_VALUE - random.nextInt(1000);
            };
        }

        private long anyHandle() {
            return random.nextInt(3) == 0 ? deadHandle() : sharedHandle();
        }

        private byte[] hostileArray() {
            return switch (random.nextInt(10)) {
                case 0 -> null;
                case 1 -> EMPTY;
                case 2 -> shared.huge[random.nextInt(shared.huge.length)];
                case 3 -> randomBytes(65535 + random.nextInt(3));
                default -> randomBytes(random.nextInt(100));
            };
        }

        private byte[] keyOrHostile(byte[] key) {
            return random.nextInt(4) == 0 ? hostileArray() : key;
        }

        // --- actions ---

        /** replacePair puts a new pair into a shared slot and closes the old one under other threads' feet. */
        private void replacePair() {
            int pair = random.nextInt(SHARED_PAIRS);
            boolean kk = random.nextBoolean();
            long initiator = kk
                    ? created("nativeCreateKkInitiator", () -> nativeCreateKkInitiator(shared.initiator.privateKey(),
                            shared.initiator.publicKey(), shared.responder.publicKey()))
                    : created("nativeCreateNkInitiatorForTest",
                            () -> nativeCreateNkInitiatorForTest(shared.responder.publicKey(), randomBytes(32)));
            long responder = kk
                    ? created("nativeCreateKkResponderForTest", () -> nativeCreateKkResponderForTest(
                            shared.responder.privateKey(), shared.responder.publicKey(), shared.initiator.publicKey(),
                            randomBytes(32)))
                    : created("nativeCreateNkResponder", () -> nativeCreateNkResponder(shared.responder.privateKey(),
                            shared.responder.publicKey()));
            close(shared.initiators.getAndSet(pair, initiator));
            close(shared.responders.getAndSet(pair, responder));
        }

        /** hostileCreation calls a creation method with some arguments null, short, long or wrong. */
        private void hostileCreation() {
            byte[] lpriv = keyOrHostile(shared.responder.privateKey());
            byte[] lpub = keyOrHostile(random.nextBoolean() ? shared.responder.publicKey() : shared.initiator.publicKey());
            byte[] remote = keyOrHostile(shared.initiator.publicKey());
            byte[] ephemeral = keyOrHostile(randomBytes(32));
            long handle = switch (random.nextInt(8)) {
                case 0 -> created("nativeCreateKkInitiator", () -> nativeCreateKkInitiator(lpriv, lpub, remote));
                case 1 -> created("nativeCreateKkInitiatorForTest",
                        () -> nativeCreateKkInitiatorForTest(lpriv, lpub, remote, ephemeral));
                case 2 -> created("nativeCreateKkResponder", () -> nativeCreateKkResponder(lpriv, lpub, remote));
                case 3 -> created("nativeCreateKkResponderForTest",
                        () -> nativeCreateKkResponderForTest(lpriv, lpub, remote, ephemeral));
                case 4 -> created("nativeCreateNkInitiator", () -> nativeCreateNkInitiator(remote));
                case 5 -> created("nativeCreateNkInitiatorForTest",
                        () -> nativeCreateNkInitiatorForTest(remote, ephemeral));
                case 6 -> created("nativeCreateNkResponder", () -> nativeCreateNkResponder(lpriv, lpub));
                default -> created("nativeCreateNkResponderForTest",
                        () -> nativeCreateNkResponderForTest(lpriv, lpub, ephemeral));
            };
            if (handle != 0) close(handle);
        }

        /** The four handshake steps of a shared pair; any of them may lose a race. */
        private void handshakeOnSharedPair() {
            int pair = random.nextInt(SHARED_PAIRS);
            byte[] message1 = call("nativeWriteHandshake",
                    () -> nativeWriteHandshake(shared.initiators.get(pair), randomBytes(random.nextInt(40))));
            if (message1 == null) return;
            shared.handshakeMessages.set(pair, message1);
            call("nativeReadHandshake", () -> nativeReadHandshake(shared.responders.get(pair), message1));
            byte[] message2 = call("nativeWriteHandshake", () -> nativeWriteHandshake(shared.responders.get(pair), EMPTY));
            if (message2 == null) return;
            shared.handshakeMessages.set(pair, message2);
            call("nativeReadHandshake", () -> nativeReadHandshake(shared.initiators.get(pair), message2));
        }

        private void transportOnSharedPair() {
            int pair = random.nextInt(SHARED_PAIRS);
            boolean forward = random.nextBoolean();
            long from = forward ? shared.initiators.get(pair) : shared.responders.get(pair);
            long to = forward ? shared.responders.get(pair) : shared.initiators.get(pair);
            byte[] plaintext = randomBytes(random.nextInt(300));
            byte[] sealed = call("nativeEncrypt", () -> nativeEncrypt(from, plaintext));
            if (sealed != null) shared.ciphertexts.set(pair, sealed);
            byte[] received = shared.ciphertexts.get(pair);
            if (received == null) return;
            byte[] opened = call("nativeDecrypt", () -> nativeDecrypt(to, received));
            // Racing senders reorder messages, so most of these fail; what
            // does open is the plaintext that was sealed.
            if (opened != null && received == sealed && !Arrays.equals(opened, plaintext)) {
                problem("nativeDecrypt opened a ciphertext to other bytes than were sealed");
            }
        }

        private void rekeyOrHash() {
            long handle = anyHandle();
            switch (random.nextInt(3)) {
                case 0 -> run("nativeRekeyIncoming", () -> nativeRekeyIncoming(handle));
                case 1 -> run("nativeRekeyOutgoing", () -> nativeRekeyOutgoing(handle));
                default -> {
                    byte[] hash = call("nativeHandshakeHash", () -> nativeHandshakeHash(handle));
                    if (hash != null && hash.length != 32) problem("nativeHandshakeHash gave " + hash.length + " bytes");
                }
            }
        }

        /** hostileCall: one of the handle methods with a hostile handle or array. */
        private void hostileCall() {
            long handle = anyHandle();
            int pair = random.nextInt(SHARED_PAIRS);
            byte[] array = random.nextInt(4) == 0 ? shared.handshakeMessages.get(pair) : hostileArray();
            switch (random.nextInt(5)) {
                case 0 -> call("nativeWriteHandshake", () -> nativeWriteHandshake(handle, array));
                case 1 -> call("nativeReadHandshake", () -> nativeReadHandshake(handle, array));
                case 2 -> call("nativeEncrypt", () -> nativeEncrypt(handle, array));
                case 3 -> call("nativeDecrypt", () -> nativeDecrypt(handle, array));
                default -> close(deadHandle());
            }
        }

        /** A KK or NK pair only this thread knows, from creation to close: every step exact. */
        private void privateSessions() {
            Protocol protocol = random.nextBoolean() ? Protocol.KK : Protocol.NK;
            Keys keys = Keys.generate();
            try (Peers peers = random.nextBoolean() ? peers(protocol, keys) : peersForTest(protocol, keys)) {
                for (long handle : new long[] {peers.initiator(), peers.responder()}) {
                    if (!shared.issued.add(handle)) problem("a private session got handle " + handle + " a second time");
                }
                expectFailure(NOT_COMPLETE, () -> nativeHandshakeHash(peers.initiator()));
                handshake(peers, randomBytes(random.nextInt(64)), randomBytes(random.nextInt(64)));
                assertArrayEquals(nativeHandshakeHash(peers.initiator()), nativeHandshakeHash(peers.responder()));
                for (int n = 0; n < 4; n++) {
                    boolean forward = n % 2 == 0;
                    long from = forward ? peers.initiator() : peers.responder();
                    long to = forward ? peers.responder() : peers.initiator();
                    if (n >= 2) {
                        nativeRekeyOutgoing(from);
                        nativeRekeyIncoming(to);
                    }
                    byte[] plaintext = randomBytes(random.nextInt(500));
                    byte[] sealed = nativeEncrypt(from, plaintext);
                    expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(to, flipBit(sealed, random.nextInt(sealed.length),
                            random.nextInt(8))));
                    assertArrayEquals(plaintext, nativeDecrypt(to, sealed));
                }
                nativeClose(peers.initiator());
                expectFailure(INVALID_HANDLE, () -> nativeEncrypt(peers.initiator(), EMPTY));
            } catch (Throwable t) {
                problem("private " + protocol + " session: " + t);
            }
        }
    }

    @Test
    void sixteenThreadsMixEveryMethodOnSharedAndOwnSessions() throws Exception {
        Shared shared = new Shared();
        long deadline = System.nanoTime() + seconds() * 1_000_000_000L;
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Future<?>> running = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) running.add(pool.submit(new Worker(shared, 0x50a4L + t, deadline)));
            for (Future<?> f : running) f.get();
        } finally {
            pool.shutdownNow();
            for (int pair = 0; pair < SHARED_PAIRS; pair++) {
                nativeClose(shared.initiators.get(pair));
                nativeClose(shared.responders.get(pair));
            }
        }
        assertTrue(shared.problems.isEmpty(), () -> String.join("\n", shared.problems));
        assertTrue(shared.issued.size() > THREADS, "the soak created hardly any sessions: " + shared.issued.size());
    }
}
