package com.tovanpasswords.sync.art;

import com.tovanpasswords.sync.VornNoiseNative;

/**
 * The ART stage's driver (scripts/android/art_stage.sh): the sixteen
 * methods of VornNoiseNative called as an app calls them, on ART with
 * CheckJNI, which loads libvornnoise.so through System.loadLibrary and binds
 * the methods by name.
 *
 * <p>It runs on the stage's stub boot class path, so it uses nothing of the
 * Java library beyond what that path holds for it: strings, string
 * building, printing, threads and the exceptions involved; no collections,
 * no lambdas, no formatting.
 *
 * <p>Usage: Driver INTERPRETER, the interpreter the stage selected (mterp or
 * switch), which the driver confirms. Prints one line per case and
 * "N passed, N failed"; throws at the end when a case failed.
 */
public final class Driver {
    private Driver() {}

    static final String INVALID_HANDLE = "Noise session handle is invalid or closed";
    static final String NOT_COMPLETE = "Noise handshake is not complete";
    static final String ALREADY_COMPLETE = "Noise handshake is already complete";
    static final String WRITE_OUT_OF_TURN = "Noise handshake write attempted out of turn";
    static final String READ_OUT_OF_TURN = "Noise handshake read attempted out of turn";
    static final String MESSAGE_TOO_LONG = "Noise handshake message exceeds 65535 bytes";
    static final String PLAINTEXT_TOO_LONG = "Noise plaintext exceeds transport limit";
    static final String CIPHERTEXT_TOO_LONG = "Noise ciphertext exceeds transport limit";
    static final String KEY_MISMATCH = "local public key does not match local private key";
    static final String INPUT_ERROR = "input error";
    static final String DECRYPT_ERROR = "decrypt error";
    static final String DH_ERROR = "diffie-hellman error";

    /** Failed ends a case at its first failed step. */
    static final class Failed extends RuntimeException {
        private static final long serialVersionUID = 1L;

        Failed(String reason) {
            super(reason);
        }
    }

    /** A case: a name and what it does. */
    abstract static class Case {
        final String name;

        Case(String name) {
            this.name = name;
        }

        abstract void run() throws Exception;
    }

    /** A call that must throw: what it is and the text it must throw. */
    abstract static class Refusal extends Case {
        final String text;

        Refusal(String name, String text) {
            super("refused: " + name);
            this.text = text;
        }

        abstract Object call();

        void run() {
            refused(this, text, "the call");
        }
    }

    // -----------------------------------------------------------------------
    // Bytes and checks.

    static byte[] unhex(String hex) {
        byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; i++) {
            out[i] = (byte) (digit(hex.charAt(2 * i)) * 16 + digit(hex.charAt(2 * i + 1)));
        }
        return out;
    }

    static int digit(char c) {
        return c <= '9' ? c - '0' : c - 'a' + 10;
    }

    static boolean same(byte[] a, byte[] b) {
        if (a == null || b == null || a.length != b.length) return false;
        for (int i = 0; i < a.length; i++) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }

    static byte[] pattern(int length) {
        byte[] out = new byte[length];
        for (int i = 0; i < length; i++) out[i] = (byte) (i * 7 + 3);
        return out;
    }

    static byte[] filled(int length, int value) {
        byte[] out = new byte[length];
        for (int i = 0; i < length; i++) out[i] = (byte) value;
        return out;
    }

    static void require(boolean holds, String what) {
        if (!holds) throw new Failed(what);
    }

    /**
     * refused checks that `call` throws exactly IllegalStateException with
     * `text`, and returns no value.
     */
    static void refused(Refusal call, String text, String what) {
        Object value;
        try {
            value = call.call();
        } catch (IllegalStateException e) {
            require(e.getClass() == IllegalStateException.class, what + " threw " + e.getClass().getName());
            require(text.equals(e.getMessage()),
                    what + " threw \"" + e.getMessage() + "\", expected \"" + text + "\"");
            return;
        }
        throw new Failed(what + " returned " + value + " instead of throwing \"" + text + "\"");
    }

    // -----------------------------------------------------------------------
    // Sessions.

    static final Transcripts.Transcript KEYS = Transcripts.KK;
    static final byte[] INITIATOR_PRIVATE = unhex(KEYS.initiatorStaticPrivate);
    static final byte[] INITIATOR_PUBLIC = unhex(KEYS.initiatorStaticPublic);
    static final byte[] RESPONDER_PRIVATE = unhex(KEYS.responderStaticPrivate);
    static final byte[] RESPONDER_PUBLIC = unhex(KEYS.responderStaticPublic);

    static final class Pair {
        final long initiator;
        final long responder;

        Pair(long initiator, long responder) {
            require(initiator > 0 && responder > 0, "handles " + initiator + " and " + responder);
            this.initiator = initiator;
            this.responder = responder;
        }

        void close() {
            VornNoiseNative.nativeClose(initiator);
            VornNoiseNative.nativeClose(responder);
        }
    }

    /**
     * create makes both sessions of KK (kk) or NK with the transcripts'
     * static keys, the initiator's towards `responderPublic`.
     */
    static Pair create(boolean kk, byte[] responderPublic) {
        if (kk) {
            return new Pair(VornNoiseNative.nativeCreateKkInitiator(INITIATOR_PRIVATE, INITIATOR_PUBLIC, responderPublic),
                            VornNoiseNative.nativeCreateKkResponder(RESPONDER_PRIVATE, RESPONDER_PUBLIC, INITIATOR_PUBLIC));
        }
        return new Pair(VornNoiseNative.nativeCreateNkInitiator(responderPublic),
                        VornNoiseNative.nativeCreateNkResponder(RESPONDER_PRIVATE, RESPONDER_PUBLIC));
    }

    static Pair create(boolean kk) {
        return create(kk, RESPONDER_PUBLIC);
    }

    /** handshake runs both messages with payloads; both hashes agree. */
    static void handshake(Pair pair) {
        byte[] one = {1, 2, 3};
        byte[] two = {4, 5};
        byte[] m1 = VornNoiseNative.nativeWriteHandshake(pair.initiator, one);
        require(m1.length == one.length + 48, "message 1 is payload + 48 bytes");
        require(same(VornNoiseNative.nativeReadHandshake(pair.responder, m1), one), "message 1 carries its payload");
        byte[] m2 = VornNoiseNative.nativeWriteHandshake(pair.responder, two);
        require(same(VornNoiseNative.nativeReadHandshake(pair.initiator, m2), two), "message 2 carries its payload");
        byte[] hi = VornNoiseNative.nativeHandshakeHash(pair.initiator);
        byte[] hr = VornNoiseNative.nativeHandshakeHash(pair.responder);
        require(hi.length == 32 && same(hi, hr), "both sides have the same 32-byte hash");
    }

    static Pair transport(boolean kk) {
        Pair pair = create(kk);
        handshake(pair);
        return pair;
    }

    /** send seals `plaintext` on one side and checks that the other opens it. */
    static void send(long from, long to, byte[] plaintext, String what) {
        byte[] sealed = VornNoiseNative.nativeEncrypt(from, plaintext);
        require(sealed.length == plaintext.length + 16, what + ": the message is plaintext + 16 bytes");
        require(same(VornNoiseNative.nativeDecrypt(to, sealed), plaintext), what + ": the plaintext comes back");
    }

    // -----------------------------------------------------------------------
    // Cases of several steps.

    /** The method of each kind of transcript step, by Transcripts.Step's numbers. */
    static final String[] STEP_OPERATIONS = {"nativeWriteHandshake", "nativeReadHandshake", "nativeEncrypt",
                                             "nativeDecrypt", "nativeRekeyOutgoing", "nativeRekeyIncoming"};

    static void replay(Transcripts.Transcript t, boolean kk) {
        Pair pair = kk
                ? new Pair(VornNoiseNative.nativeCreateKkInitiatorForTest(unhex(t.initiatorStaticPrivate),
                                   unhex(t.initiatorStaticPublic), unhex(t.responderStaticPublic),
                                   unhex(t.initiatorEphemeralPrivate)),
                           VornNoiseNative.nativeCreateKkResponderForTest(unhex(t.responderStaticPrivate),
                                   unhex(t.responderStaticPublic), unhex(t.initiatorStaticPublic),
                                   unhex(t.responderEphemeralPrivate)))
                : new Pair(VornNoiseNative.nativeCreateNkInitiatorForTest(unhex(t.responderStaticPublic),
                                   unhex(t.initiatorEphemeralPrivate)),
                           VornNoiseNative.nativeCreateNkResponderForTest(unhex(t.responderStaticPrivate),
                                   unhex(t.responderStaticPublic), unhex(t.responderEphemeralPrivate)));
        for (int i = 0; i < t.steps.length; i++) {
            Transcripts.Step step = t.steps[i];
            long handle = step.byInitiator ? pair.initiator : pair.responder;
            byte[] payload = unhex(step.payload);
            byte[] message = unhex(step.message);
            Operation op = operation(STEP_OPERATIONS[step.operation]);
            if (op.label == null) {
                op.call(handle, null);  // a rekey
                continue;
            }
            // Writing and encrypting turn the payload into the message;
            // reading and decrypting, the other way round.
            boolean seals = step.operation == Transcripts.Step.WRITE_HANDSHAKE || step.operation == Transcripts.Step.ENCRYPT;
            byte[] got = (byte[]) op.call(handle, seals ? payload : message);
            require(same(got, seals ? message : payload), "step " + (i + 1) + " (" + op.name + "): bytes differ");
        }
        byte[] hash = unhex(t.handshakeHash);
        require(same(VornNoiseNative.nativeHandshakeHash(pair.initiator), hash), "the initiator's hash differs");
        require(same(VornNoiseNative.nativeHandshakeHash(pair.responder), hash), "the responder's hash differs");
        pair.close();
    }

    static void freshSession(boolean kk) {
        Pair pair = transport(kk);
        int[] sizes = {0, 1, 65519};
        for (int i = 0; i < sizes.length; i++) {
            send(pair.initiator, pair.responder, pattern(sizes[i]), sizes[i] + " bytes out");
            send(pair.responder, pair.initiator, pattern(sizes[i]), sizes[i] + " bytes back");
        }
        // Matched rekeys keep the channel; an unmatched one breaks it.
        VornNoiseNative.nativeRekeyOutgoing(pair.initiator);
        VornNoiseNative.nativeRekeyIncoming(pair.responder);
        VornNoiseNative.nativeRekeyOutgoing(pair.responder);
        VornNoiseNative.nativeRekeyIncoming(pair.initiator);
        send(pair.initiator, pair.responder, pattern(100), "after matched rekeys, out");
        send(pair.responder, pair.initiator, pattern(100), "after matched rekeys, back");
        VornNoiseNative.nativeRekeyOutgoing(pair.initiator);
        final byte[] sealed = VornNoiseNative.nativeEncrypt(pair.initiator, pattern(10));
        final long responder = pair.responder;
        refused(new Refusal("decrypt after an unmatched rekey", DECRYPT_ERROR) {
            Object call() {
                return VornNoiseNative.nativeDecrypt(responder, sealed);
            }
        }, DECRYPT_ERROR, "decrypt after an unmatched rekey");
        pair.close();
    }

    /** A tampered message is refused and leaves the session as it was. */
    static void tamperedThenGenuine(boolean handshakeMessage) {
        final Pair pair = handshakeMessage ? create(true) : transport(true);
        byte[] genuine = handshakeMessage ? VornNoiseNative.nativeWriteHandshake(pair.initiator, new byte[] {7})
                                          : VornNoiseNative.nativeEncrypt(pair.initiator, new byte[] {7});
        final boolean handshake = handshakeMessage;
        int[] positions = {0, genuine.length / 2, genuine.length - 1};
        for (int i = 0; i < positions.length; i++) {
            final byte[] tampered = genuine.clone();
            tampered[positions[i]] ^= (byte) 0x80;
            refused(new Refusal("tampered", DECRYPT_ERROR) {
                Object call() {
                    return handshake ? VornNoiseNative.nativeReadHandshake(pair.responder, tampered)
                                     : VornNoiseNative.nativeDecrypt(pair.responder, tampered);
                }
            }, DECRYPT_ERROR, "byte " + positions[i] + " altered");
        }
        byte[] opened = handshakeMessage ? VornNoiseNative.nativeReadHandshake(pair.responder, genuine)
                                         : VornNoiseNative.nativeDecrypt(pair.responder, genuine);
        require(same(opened, new byte[] {7}), "the genuine message opens");
        if (handshakeMessage) {
            byte[] m2 = VornNoiseNative.nativeWriteHandshake(pair.responder, new byte[0]);
            VornNoiseNative.nativeReadHandshake(pair.initiator, m2);
            send(pair.initiator, pair.responder, pattern(5), "after the handshake");
        }
        pair.close();
    }

    static void closeIgnoresBadHandles() {
        final Pair pair = transport(false);
        long[] bad = {0, -1, 1L << 40};
        for (int i = 0; i < bad.length; i++) VornNoiseNative.nativeClose(bad[i]);
        send(pair.initiator, pair.responder, pattern(3), "the open sessions are untouched");
        VornNoiseNative.nativeClose(pair.initiator);
        VornNoiseNative.nativeClose(pair.initiator);
        VornNoiseNative.nativeEncrypt(pair.responder, pattern(3));
        refused(new Refusal("the closed one is gone", INVALID_HANDLE) {
            Object call() {
                return VornNoiseNative.nativeEncrypt(pair.initiator, pattern(3));
            }
        }, INVALID_HANDLE, "encrypt on the closed session");
        VornNoiseNative.nativeClose(pair.responder);
    }

    /**
     * The heap full: NewByteArray for the result fails with the VM's
     * OutOfMemoryError, which reaches the caller unchanged; the session is
     * as it was, so the same call succeeds once room is freed, and its
     * message is the first one the peer opens.
     */
    static void outOfMemory() {
        Pair pair = transport(true);
        byte[] plaintext = pattern(4000);
        Object[] hoard = null;
        for (int size = 1 << 20; size >= 16; size /= 2) {
            try {
                while (true) {
                    Object[] node = new Object[2];
                    node[0] = hoard;
                    node[1] = new byte[size];
                    hoard = node;
                }
            } catch (OutOfMemoryError full) {
                // the next, smaller size
            }
        }
        Throwable thrown = null;
        byte[] result = null;
        try {
            result = VornNoiseNative.nativeEncrypt(pair.initiator, plaintext);
        } catch (Throwable t) {
            thrown = t;
        }
        hoard = null;
        require(result == null, "nativeEncrypt returned an array with the heap full");
        require(thrown != null && thrown.getClass() == OutOfMemoryError.class,
                "expected OutOfMemoryError, got " + thrown);
        byte[] again = VornNoiseNative.nativeEncrypt(pair.initiator, plaintext);
        require(same(VornNoiseNative.nativeDecrypt(pair.responder, again), plaintext),
                "the same call, once there is room, gives the first message the peer opens");
        pair.close();
    }

    /** What each of several threads does, given its number. */
    abstract static class Work {
        abstract void run(int index);
    }

    /** inThreads runs `work` in `count` threads at once and fails as the first of them failed. */
    static void inThreads(int count, final Work work) throws InterruptedException {
        final String[] failures = new String[count];
        Thread[] running = new Thread[count];
        for (int t = 0; t < count; t++) {
            final int index = t;
            running[t] = new Thread(new Runnable() {
                public void run() {
                    try {
                        work.run(index);
                    } catch (Throwable e) {
                        failures[index] = "thread " + index + ": " + e;
                    }
                }
            });
            running[t].start();
        }
        for (int t = 0; t < count; t++) running[t].join();
        for (int t = 0; t < count; t++) require(failures[t] == null, failures[t]);
    }

    /** Threads, each with sessions of its own, at once. */
    static void privateSessions() throws InterruptedException {
        inThreads(8, new Work() {
            void run(int index) {
                for (int round = 0; round < 4; round++) {
                    Pair pair = transport(index % 2 == 1);
                    for (int m = 0; m < 10; m++) {
                        send(pair.initiator, pair.responder, pattern(m * 31 + index), "out");
                        send(pair.responder, pair.initiator, pattern(m * 17 + index), "back");
                    }
                    pair.close();
                }
            }
        });
    }

    /**
     * Threads encrypting on one shared session: each message takes the next
     * nonce, and the peer opens every message once, in nonce order, each
     * thread's in the order it sent them.
     */
    static void sharedSession() throws InterruptedException {
        final int threads = 8;
        final int messages = 25;
        final Pair pair = transport(true);
        // One dimension at a time: dx makes a several-dimensional new through
        // java.lang.reflect.Array, which the stub boot class path lacks.
        final byte[][][] sealed = new byte[threads][][];
        for (int t = 0; t < threads; t++) sealed[t] = new byte[messages][];
        inThreads(threads, new Work() {
            void run(int index) {
                for (int m = 0; m < messages; m++) {
                    sealed[index][m] = VornNoiseNative.nativeEncrypt(pair.initiator, new byte[] {(byte) index, (byte) m});
                }
            }
        });
        int[] next = new int[threads];
        for (int opened = 0; opened < threads * messages; opened++) {
            int found = -1;
            for (int t = 0; t < threads && found < 0; t++) {
                if (next[t] == messages) continue;
                byte[] plaintext;
                try {
                    plaintext = VornNoiseNative.nativeDecrypt(pair.responder, sealed[t][next[t]]);
                } catch (IllegalStateException refused) {
                    require(DECRYPT_ERROR.equals(refused.getMessage()), "a refused message says " + refused.getMessage());
                    continue;
                }
                require(same(plaintext, new byte[] {(byte) t, (byte) next[t]}),
                        "message " + opened + " opens to what was sent");
                found = t;
            }
            require(found >= 0, "no message opens under nonce " + opened);
            next[found]++;
        }
        pair.close();
    }

    // -----------------------------------------------------------------------
    // Refusals: one call each, with the text it must throw.

    /** A creation method: its key names in order, and a call with given keys. */
    static final class Creation {
        final String name;
        final String[] labels;
        final boolean checksLocalPair;

        Creation(String name, boolean checksLocalPair, String... labels) {
            this.name = name;
            this.labels = labels;
            this.checksLocalPair = checksLocalPair;
        }

        long create(byte[][] k) {
            if (name.equals("nativeCreateKkInitiator")) return VornNoiseNative.nativeCreateKkInitiator(k[0], k[1], k[2]);
            if (name.equals("nativeCreateKkInitiatorForTest")) {
                return VornNoiseNative.nativeCreateKkInitiatorForTest(k[0], k[1], k[2], k[3]);
            }
            if (name.equals("nativeCreateKkResponder")) return VornNoiseNative.nativeCreateKkResponder(k[0], k[1], k[2]);
            if (name.equals("nativeCreateKkResponderForTest")) {
                return VornNoiseNative.nativeCreateKkResponderForTest(k[0], k[1], k[2], k[3]);
            }
            if (name.equals("nativeCreateNkInitiator")) return VornNoiseNative.nativeCreateNkInitiator(k[0]);
            if (name.equals("nativeCreateNkInitiatorForTest")) {
                return VornNoiseNative.nativeCreateNkInitiatorForTest(k[0], k[1]);
            }
            if (name.equals("nativeCreateNkResponder")) return VornNoiseNative.nativeCreateNkResponder(k[0], k[1]);
            return VornNoiseNative.nativeCreateNkResponderForTest(k[0], k[1], k[2]);
        }

        /** Accepted keys: the initiator's local pair, every other key 32 bytes. */
        byte[][] valid() {
            byte[][] keys = new byte[labels.length][];
            for (int i = 0; i < labels.length; i++) {
                keys[i] = labels[i].equals(LOCAL_PRIVATE) ? INITIATOR_PRIVATE
                        : labels[i].equals(LOCAL_PUBLIC) ? INITIATOR_PUBLIC : RESPONDER_PUBLIC;
            }
            return keys;
        }
    }

    static final String LOCAL_PRIVATE = "local private key";
    static final String LOCAL_PUBLIC = "local public key";
    static final String RESPONDER = "responder public key";
    static final String INITIATOR = "initiator public key";
    static final String INITIATOR_EPHEMERAL = "initiator ephemeral private key";
    static final String RESPONDER_EPHEMERAL = "responder ephemeral private key";

    static final Creation[] CREATIONS = {
        new Creation("nativeCreateKkInitiator", true, LOCAL_PRIVATE, LOCAL_PUBLIC, RESPONDER),
        new Creation("nativeCreateKkInitiatorForTest", true, LOCAL_PRIVATE, LOCAL_PUBLIC, RESPONDER, INITIATOR_EPHEMERAL),
        new Creation("nativeCreateKkResponder", true, LOCAL_PRIVATE, LOCAL_PUBLIC, INITIATOR),
        new Creation("nativeCreateKkResponderForTest", true, LOCAL_PRIVATE, LOCAL_PUBLIC, INITIATOR, RESPONDER_EPHEMERAL),
        new Creation("nativeCreateNkInitiator", false, RESPONDER),
        new Creation("nativeCreateNkInitiatorForTest", false, RESPONDER, INITIATOR_EPHEMERAL),
        new Creation("nativeCreateNkResponder", true, LOCAL_PRIVATE, LOCAL_PUBLIC),
        new Creation("nativeCreateNkResponderForTest", true, LOCAL_PRIVATE, LOCAL_PUBLIC, RESPONDER_EPHEMERAL),
    };

    /** A creation with key `index` replaced by `key`. */
    static Refusal withKey(final Creation c, final int index, final byte[] key, String what, String text) {
        return new Refusal(c.name + ": " + what, text) {
            Object call() {
                byte[][] keys = c.valid();
                keys[index] = key;
                return "handle " + c.create(keys);
            }
        };
    }

    static void creationRefusals(Cases cases) {
        for (int ci = 0; ci < CREATIONS.length; ci++) {
            final Creation c = CREATIONS[ci];
            for (int i = 0; i < c.labels.length; i++) {
                String label = c.labels[i];
                cases.add(withKey(c, i, null, "null " + label, "Null pointer in " + label));
                cases.add(withKey(c, i, filled(31, 9), "31-byte " + label, label + " must be 32 bytes"));
                cases.add(withKey(c, i, filled(33, 9), "33-byte " + label, label + " must be 32 bytes"));
            }
            // The first bad argument is the one named.
            cases.add(new Refusal(c.name + ": every key null", "Null pointer in " + c.labels[0]) {
                Object call() {
                    return "handle " + c.create(new byte[c.labels.length][]);
                }
            });
            if (c.checksLocalPair) {
                cases.add(withKey(c, 1, RESPONDER_PUBLIC, "local public key of another private key", KEY_MISMATCH));
            }
        }
    }

    /** An operation on a handle with one array argument, or none. */
    static final class Operation {
        final String name;
        final String label;  // names a null argument; null for none

        Operation(String name, String label) {
            this.name = name;
            this.label = label;
        }

        Object call(long h, byte[] a) {
            if (name.equals("nativeWriteHandshake")) return VornNoiseNative.nativeWriteHandshake(h, a);
            if (name.equals("nativeReadHandshake")) return VornNoiseNative.nativeReadHandshake(h, a);
            if (name.equals("nativeHandshakeHash")) return VornNoiseNative.nativeHandshakeHash(h);
            if (name.equals("nativeEncrypt")) return VornNoiseNative.nativeEncrypt(h, a);
            if (name.equals("nativeDecrypt")) return VornNoiseNative.nativeDecrypt(h, a);
            if (name.equals("nativeRekeyIncoming")) {
                VornNoiseNative.nativeRekeyIncoming(h);
            } else {
                VornNoiseNative.nativeRekeyOutgoing(h);
            }
            return "nothing";
        }

        boolean handshakeStep() {
            return name.equals("nativeWriteHandshake") || name.equals("nativeReadHandshake");
        }
    }

    static final Operation[] OPERATIONS = {
        new Operation("nativeWriteHandshake", "payload"),
        new Operation("nativeReadHandshake", "handshake message"),
        new Operation("nativeHandshakeHash", null),
        new Operation("nativeEncrypt", "plaintext"),
        new Operation("nativeDecrypt", "ciphertext"),
        new Operation("nativeRekeyIncoming", null),
        new Operation("nativeRekeyOutgoing", null),
    };

    static long closedHandle() {
        Pair pair = create(false);
        VornNoiseNative.nativeClose(pair.initiator);
        VornNoiseNative.nativeClose(pair.responder);
        return pair.initiator;
    }

    static void operationRefusals(Cases cases) {
        final byte[] some = filled(64, 1);
        for (int oi = 0; oi < OPERATIONS.length; oi++) {
            final Operation op = OPERATIONS[oi];
            String[] which = {"handle 0", "handle -1", "a handle never issued", "a closed handle"};
            for (int w = 0; w < which.length; w++) {
                final int kind = w;
                cases.add(new Refusal(op.name + " on " + which[w], INVALID_HANDLE) {
                    Object call() {
                        long h = kind == 0 ? 0 : kind == 1 ? -1 : kind == 2 ? 1L << 40 : closedHandle();
                        return op.call(h, some);
                    }
                });
            }
            if (op.label != null) {
                cases.add(new Refusal(op.name + ": null " + op.label, "Null pointer in " + op.label) {
                    Object call() {
                        return op.call(create(true).initiator, null);
                    }
                });
            }
            cases.add(new Refusal(op.name + (op.handshakeStep() ? " after the handshake" : " before the handshake"),
                                  op.handshakeStep() ? ALREADY_COMPLETE : NOT_COMPLETE) {
                Object call() {
                    Pair pair = op.handshakeStep() ? transport(true) : create(true);
                    return op.call(pair.initiator, filled(64, 1));
                }
            });
        }
    }

    static Operation operation(String name) {
        for (int i = 0; i < OPERATIONS.length; i++) {
            if (OPERATIONS[i].name.equals(name)) return OPERATIONS[i];
        }
        throw new Failed("no operation " + name);
    }

    /**
     * A refusal of one call on a fresh session: the operation, on which side
     * of KK or NK, before or after the handshake, with an argument of how
     * many bytes.
     */
    static final class OneCall extends Refusal {
        final Operation op;
        final boolean kk;
        final boolean afterHandshake;
        final boolean onResponder;
        final int length;

        OneCall(String name, String text, String op, boolean kk, boolean afterHandshake, boolean onResponder,
                int length) {
            super(name, text);
            this.op = operation(op);
            this.kk = kk;
            this.afterHandshake = afterHandshake;
            this.onResponder = onResponder;
            this.length = length;
        }

        Object call() {
            Pair pair = afterHandshake ? transport(kk) : create(kk);
            return op.call(onResponder ? pair.responder : pair.initiator, new byte[length]);
        }
    }

    static void stateRefusals(Cases cases) {
        boolean kk = true;
        boolean nk = false;
        boolean before = false;
        boolean after = true;
        boolean responder = true;
        boolean initiator = false;
        Case[] rows = {
            new OneCall("responder writes first", WRITE_OUT_OF_TURN, "nativeWriteHandshake", kk, before, responder, 0),
            new OneCall("initiator reads first", READ_OUT_OF_TURN, "nativeReadHandshake", kk, before, initiator, 48),
            new OneCall("payload of 65488 bytes", INPUT_ERROR, "nativeWriteHandshake", kk, before, initiator, 65488),
            new OneCall("handshake message of 31 bytes", INPUT_ERROR, "nativeReadHandshake", kk, before, responder, 31),
            new OneCall("transport message of 15 bytes", DECRYPT_ERROR, "nativeDecrypt", nk, after, responder, 15),
            // Lengths no session could accept are refused before the
            // session's state is looked at.
            new OneCall("nativeReadHandshake: 65536 bytes after the handshake", MESSAGE_TOO_LONG, "nativeReadHandshake",
                        kk, after, responder, 65536),
            new OneCall("nativeEncrypt: 65520 bytes, over the transport limit, before the handshake", PLAINTEXT_TOO_LONG,
                        "nativeEncrypt", kk, before, initiator, 65520),
            new OneCall("nativeEncrypt: 65520 bytes, over the transport limit, after the handshake", PLAINTEXT_TOO_LONG,
                        "nativeEncrypt", kk, after, initiator, 65520),
            new OneCall("nativeDecrypt: 65536 bytes before the handshake", CIPHERTEXT_TOO_LONG, "nativeDecrypt", kk,
                        before, responder, 65536),
        };
        for (int i = 0; i < rows.length; i++) cases.add(rows[i]);
        cases.add(new Refusal("initiator writes twice", WRITE_OUT_OF_TURN) {
            Object call() {
                long h = create(false).initiator;
                VornNoiseNative.nativeWriteHandshake(h, new byte[0]);
                return VornNoiseNative.nativeWriteHandshake(h, new byte[0]);
            }
        });
        cases.add(new Refusal("responder reads message 1 twice", READ_OUT_OF_TURN) {
            Object call() {
                Pair pair = create(false);
                byte[] m1 = VornNoiseNative.nativeWriteHandshake(pair.initiator, new byte[0]);
                VornNoiseNative.nativeReadHandshake(pair.responder, m1);
                return VornNoiseNative.nativeReadHandshake(pair.responder, m1);
            }
        });
        cases.add(new Refusal("KK towards an all-zero responder key", DH_ERROR) {
            Object call() {
                return VornNoiseNative.nativeWriteHandshake(create(true, new byte[32]).initiator, new byte[0]);
            }
        });
        cases.add(new Refusal("NK towards an all-zero responder key", DH_ERROR) {
            Object call() {
                return VornNoiseNative.nativeWriteHandshake(create(false, new byte[32]).initiator, new byte[0]);
            }
        });
    }

    // -----------------------------------------------------------------------
    // Running.

    /** The cases in order, and their outcomes. */
    static final class Cases {
        Case[] all = new Case[16];
        int count;

        void add(Case c) {
            if (count == all.length) {
                Case[] larger = new Case[all.length * 2];
                for (int i = 0; i < count; i++) larger[i] = all[i];
                all = larger;
            }
            all[count++] = c;
        }
    }

    /** The cases of several steps, by number (Scenario.run), with the refusals before the eighth. */
    static final String[] SCENARIOS = {
        "dissononce transcript KK, byte for byte",
        "dissononce transcript NK, byte for byte",
        "fresh KK session: 0, 1 and 65519 bytes both ways, rekeys",
        "fresh NK session: 0, 1 and 65519 bytes both ways, rekeys",
        "tampered handshake message, then the genuine one",
        "tampered transport message, then the genuine one",
        "nativeClose ignores 0, -1, unknown and closed handles",
        "OutOfMemoryError from NewByteArray with the heap full, then the same call",
        "8 threads on private sessions",
        "8 threads encrypting on one shared session",
    };
    static final int FIRST_AFTER_REFUSALS = 7;

    static final class Scenario extends Case {
        final int number;

        Scenario(int number) {
            super(SCENARIOS[number]);
            this.number = number;
        }

        void run() throws Exception {
            switch (number) {
                case 0: replay(Transcripts.KK, true); break;
                case 1: replay(Transcripts.NK, false); break;
                case 2: freshSession(true); break;
                case 3: freshSession(false); break;
                case 4: tamperedThenGenuine(true); break;
                case 5: tamperedThenGenuine(false); break;
                case 6: closeIgnoresBadHandles(); break;
                case 7: outOfMemory(); break;
                case 8: privateSessions(); break;
                default: sharedSession(); break;
            }
        }
    }

    /**
     * The interpreter that runs this: String.indexOf is a native without an
     * implementation on the stub boot class path and an intrinsic that mterp
     * runs itself, so it answers under mterp and throws under the switch
     * interpreter.
     */
    static String interpreter() {
        try {
            return "abc".indexOf('b') == 1 ? "mterp" : "neither";
        } catch (UnsatisfiedLinkError e) {
            return "switch";
        }
    }

    public static void main(String[] args) throws Exception {
        String running = interpreter();
        System.out.println("interpreter: " + running + " (the stage selected " + args[0] + ")");
        require(running.equals(args[0]), "the stage selected " + args[0] + " and " + running + " runs");
        Cases cases = new Cases();
        for (int i = 0; i < SCENARIOS.length; i++) {
            if (i == FIRST_AFTER_REFUSALS) {
                creationRefusals(cases);
                operationRefusals(cases);
                stateRefusals(cases);
            }
            cases.add(new Scenario(i));
        }
        PendingException.addCases(cases);

        int passed = 0;
        int failed = 0;
        for (int i = 0; i < cases.count; i++) {
            Case c = cases.all[i];
            try {
                c.run();
                passed++;
                System.out.println("ok      " + c.name);
            } catch (Throwable e) {
                failed++;
                String why = e instanceof Failed ? e.getMessage() : e.toString();
                System.out.println("FAILED  " + c.name + ": " + why);
            }
        }
        System.out.println(passed + " passed, " + failed + " failed");
        if (failed != 0) throw new Failed(failed + " cases failed");
    }
}
