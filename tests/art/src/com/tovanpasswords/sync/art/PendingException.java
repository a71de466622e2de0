package com.tovanpasswords.sync.art;

import com.tovanpasswords.sync.VornNoiseNative;

/**
 * Each of the sixteen methods called by native code of the app's own while
 * a Java exception is pending there (tests/art/probe.c, which calls the
 * library's exported function directly, as such code would): the call gives
 * its failure value, the caller's exception is still the one pending, no
 * JNI call is made that CheckJNI refuses (it would end the process), and the
 * session is as it was, which the step after each call shows.
 */
final class PendingException {
    static {
        System.loadLibrary("vornprobe");
    }

    private PendingException() {}

    // The shapes of the sixteen functions, as the probe calls them.
    // 1 to 4: a creation with that many keys.
    static final int HANDLE_AND_ARRAY = 5;
    static final int HANDLE_TO_ARRAY = 6;
    static final int HANDLE_TO_NOTHING = 7;

    /** bind opens the library System.loadLibrary loaded; null when it is loaded, else why not. */
    static native String bind(String library);

    /**
     * call raises `pending`, calls the export named `method` with the
     * arguments its shape takes, and gives null when it returned its failure
     * value with `pending` still pending, else what differed. It clears the
     * exception before it returns.
     */
    static native String call(String method, int shape, long handle, byte[] a, byte[] b, byte[] c, byte[] d,
                              Throwable pending);

    static final RuntimeException PENDING = new RuntimeException("the caller's own exception");

    static void probe(String method, int shape, long handle, byte[] a, byte[] b, byte[] c, byte[] d) {
        // Said first: a JNI call CheckJNI refuses ends the process inside the call.
        System.out.println("calling " + method + " with an exception pending");
        String differed = call(method, shape, handle, a, b, c, d, PENDING);
        Driver.require(differed == null, method + " with an exception pending: " + differed);
    }

    /** One method's case: the call with the exception pending, then the step that shows the session as it was. */
    abstract static class Pending extends Driver.Case {
        Pending(String method) {
            super(method + " with an exception pending: failure value, the exception kept, the session unchanged");
        }
    }

    static void addCases(Driver.Cases cases) {
        cases.add(new Driver.Case("the probe reaches the library System.loadLibrary loaded") {
            void run() {
                String error = bind(System.getProperty("java.library.path") + "/libvornnoise.so");
                Driver.require(error == null, "the probe cannot reach the library: " + error);
            }
        });
        // A creation has nothing to show afterwards but that a session made
        // right after works: the library is in a sound state.
        for (int i = 0; i < Driver.CREATIONS.length; i++) {
            final Driver.Creation c = Driver.CREATIONS[i];
            cases.add(new Pending(c.name) {
                void run() {
                    byte[][] keys = c.valid();
                    byte[][] k = new byte[4][];
                    for (int j = 0; j < keys.length; j++) k[j] = keys[j];
                    probe(c.name, keys.length, 0, k[0], k[1], k[2], k[3]);
                    Driver.transport(true).close();
                }
            });
        }
        cases.add(new Pending("nativeWriteHandshake") {
            void run() {
                Driver.Pair pair = Driver.create(true);
                probe("nativeWriteHandshake", HANDLE_AND_ARRAY, pair.initiator, new byte[] {1}, null, null, null);
                // Written with the exception pending, message 1 would make this one out of turn.
                Driver.handshake(pair);
                pair.close();
            }
        });
        cases.add(new Pending("nativeReadHandshake") {
            void run() {
                Driver.Pair pair = Driver.create(true);
                byte[] m1 = VornNoiseNative.nativeWriteHandshake(pair.initiator, new byte[] {1});
                probe("nativeReadHandshake", HANDLE_AND_ARRAY, pair.responder, m1, null, null, null);
                Driver.require(Driver.same(VornNoiseNative.nativeReadHandshake(pair.responder, m1), new byte[] {1}),
                               "message 1 is still to be read");
                byte[] m2 = VornNoiseNative.nativeWriteHandshake(pair.responder, new byte[0]);
                VornNoiseNative.nativeReadHandshake(pair.initiator, m2);
                Driver.send(pair.initiator, pair.responder, Driver.pattern(5), "after the handshake");
                pair.close();
            }
        });
        cases.add(new Pending("nativeHandshakeHash") {
            void run() {
                Driver.Pair pair = Driver.transport(true);
                probe("nativeHandshakeHash", HANDLE_TO_ARRAY, pair.initiator, null, null, null, null);
                Driver.require(Driver.same(VornNoiseNative.nativeHandshakeHash(pair.initiator),
                                           VornNoiseNative.nativeHandshakeHash(pair.responder)),
                               "the hashes still agree");
                pair.close();
            }
        });
        cases.add(new Pending("nativeDecrypt") {
            void run() {
                Driver.Pair pair = Driver.transport(true);
                byte[] sealed = VornNoiseNative.nativeEncrypt(pair.initiator, Driver.pattern(9));
                probe("nativeDecrypt", HANDLE_AND_ARRAY, pair.responder, sealed, null, null, null);
                Driver.require(Driver.same(VornNoiseNative.nativeDecrypt(pair.responder, sealed), Driver.pattern(9)),
                               "the message still opens");
                pair.close();
            }
        });
        // A nonce used up, or a rekey made, with the exception pending would
        // make the next message fail to open.
        final String[] transport = {"nativeEncrypt", "nativeRekeyIncoming", "nativeRekeyOutgoing"};
        final int[] shapes = {HANDLE_AND_ARRAY, HANDLE_TO_NOTHING, HANDLE_TO_NOTHING};
        final boolean[] onResponder = {false, true, false};
        for (int i = 0; i < transport.length; i++) {
            final int index = i;
            cases.add(new Pending(transport[i]) {
                void run() {
                    Driver.Pair pair = Driver.transport(true);
                    probe(transport[index], shapes[index], onResponder[index] ? pair.responder : pair.initiator,
                          Driver.pattern(9), null, null, null);
                    Driver.send(pair.initiator, pair.responder, Driver.pattern(9), "the next message");
                    pair.close();
                }
            });
        }
        cases.add(new Pending("nativeClose") {
            void run() {
                final Driver.Pair pair = Driver.transport(true);
                probe("nativeClose", HANDLE_TO_NOTHING, pair.initiator, null, null, null, null);
                // Closing needs no JNI call, so it closes even then.
                Driver.refused(new Driver.Refusal("the closed session", Driver.INVALID_HANDLE) {
                    Object call() {
                        return VornNoiseNative.nativeEncrypt(pair.initiator, Driver.pattern(3));
                    }
                }, Driver.INVALID_HANDLE, "encrypt after nativeClose with an exception pending");
                pair.close();
            }
        });
    }
}
