package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The key checks of the eight creation methods: lengths, pair match, order. */
class KeyCheckTest {
    private static final KeyPair LOCAL = KeyPair.generate();
    private static final KeyPair OTHER = KeyPair.generate();
    private static final byte[] REMOTE = KeyPair.generate().publicKey();
    private static final byte[] EPHEMERAL = randomBytes(32);

    interface Create {
        long create(byte[] localPrivate, byte[] localPublic, byte[] remotePublic, byte[] ephemeral);
    }

    /**
     * Creation is one creation method seen through a common signature; a null
     * label means the method takes no such key, and its argument is ignored.
     */
    record Creation(String name, boolean local, String remoteLabel, String ephemeralLabel, Create create) {
        @Override
        public String toString() {
            return name;
        }
    }

    static final List<Creation> CREATIONS = List.of(
            new Creation("nativeCreateKkInitiator", true, "responder public key", null,
                    (s, p, r, e) -> nativeCreateKkInitiator(s, p, r)),
            new Creation("nativeCreateKkInitiatorForTest", true, "responder public key",
                    "initiator ephemeral private key", VornNoiseNative::nativeCreateKkInitiatorForTest),
            new Creation("nativeCreateKkResponder", true, "initiator public key", null,
                    (s, p, r, e) -> nativeCreateKkResponder(s, p, r)),
            new Creation("nativeCreateKkResponderForTest", true, "initiator public key",
                    "responder ephemeral private key", VornNoiseNative::nativeCreateKkResponderForTest),
            new Creation("nativeCreateNkInitiator", false, "responder public key", null,
                    (s, p, r, e) -> nativeCreateNkInitiator(r)),
            new Creation("nativeCreateNkInitiatorForTest", false, "responder public key",
                    "initiator ephemeral private key", (s, p, r, e) -> nativeCreateNkInitiatorForTest(r, e)),
            new Creation("nativeCreateNkResponder", true, null, null,
                    (s, p, r, e) -> nativeCreateNkResponder(s, p)),
            new Creation("nativeCreateNkResponderForTest", true, null, "responder ephemeral private key",
                    (s, p, r, e) -> nativeCreateNkResponderForTest(s, p, e)));

    private static final String MISMATCH = "local public key does not match local private key";

    private static String wrongLength(String label) {
        return label + " must be 32 bytes";
    }

    /**
     * Each row breaks one key and every key checked after it, so the row's
     * message shows both the check and that nothing later was reached first.
     */
    static Stream<Arguments> refusedKeys() {
        byte[] remote31 = new byte[31];
        byte[] ephemeral16 = new byte[16];
        List<Arguments> rows = new ArrayList<>();
        for (Creation c : CREATIONS) {
            if (c.local()) {
                for (int length : new int[] {0, 31, 33}) {
                    rows.add(row(c, "local private key of " + length + " bytes", wrongLength("local private key"),
                            new byte[length], new byte[64], remote31, ephemeral16));
                }
                rows.add(row(c, "local public key of 64 bytes", wrongLength("local public key"),
                        LOCAL.privateKey(), new byte[64], remote31, ephemeral16));
                rows.add(row(c, "public key of another private key", MISMATCH,
                        LOCAL.privateKey(), OTHER.publicKey(), remote31, ephemeral16));
            }
            if (c.remoteLabel() != null) {
                rows.add(row(c, "remote key of 31 bytes", wrongLength(c.remoteLabel()),
                        LOCAL.privateKey(), LOCAL.publicKey(), remote31, ephemeral16));
            }
            if (c.ephemeralLabel() != null) {
                rows.add(row(c, "ephemeral key of 16 bytes", wrongLength(c.ephemeralLabel()),
                        LOCAL.privateKey(), LOCAL.publicKey(), REMOTE, ephemeral16));
            }
        }
        return rows.stream();
    }

    private static Arguments row(Creation c, String what, String message, byte[] s, byte[] p, byte[] r, byte[] e) {
        return Arguments.of(c, what, message, new byte[][] {s, p, r, e});
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("refusedKeys")
    void refusedKeyGivesItsMessage(Creation creation, String what, String message, byte[][] keys) {
        expectFailure(message, () -> creation.create().create(keys[0], keys[1], keys[2], keys[3]));
    }

    /**
     * A private key with any of X25519's clamped bits changed has the same
     * public key, and so do arbitrary ephemeral bytes and an all-zero remote
     * key pass: creation checks nothing but lengths and the pair.
     */
    static Stream<Arguments> acceptedKeys() {
        List<Arguments> rows = new ArrayList<>();
        int[][] clampedBits = {{0, 0}, {0, 1}, {0, 2}, {31, 6}, {31, 7}};
        for (Creation c : CREATIONS) {
            rows.add(Arguments.of(c, "valid keys", LOCAL.privateKey(), LOCAL.publicKey(), REMOTE, EPHEMERAL));
            if (c.local()) {
                for (int[] bit : clampedBits) {
                    rows.add(Arguments.of(c, "private key with bit " + bit[1] + " of byte " + bit[0] + " flipped",
                            flipBit(LOCAL.privateKey(), bit[0], bit[1]), LOCAL.publicKey(), REMOTE, EPHEMERAL));
                }
            }
            if (c.remoteLabel() != null) {
                rows.add(Arguments.of(c, "all-zero remote key", LOCAL.privateKey(), LOCAL.publicKey(),
                        new byte[32], EPHEMERAL));
            }
            if (c.ephemeralLabel() != null) {
                byte[] ones = new byte[32];
                Arrays.fill(ones, (byte) 0xff);
                rows.add(Arguments.of(c, "all-ones ephemeral key", LOCAL.privateKey(), LOCAL.publicKey(), REMOTE,
                        ones));
            }
        }
        return rows.stream();
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("acceptedKeys")
    void acceptedKeysGiveALiveHandle(Creation creation, String what, byte[] s, byte[] p, byte[] r, byte[] e) {
        long handle = creation.create().create(s, p, r, e);
        assertTrue(handle >= 1);
        // Live: the registry knows it, and it is waiting in its handshake.
        expectFailure(NOT_COMPLETE, () -> nativeHandshakeHash(handle));
        nativeClose(handle);
        expectFailure(INVALID_HANDLE, () -> nativeHandshakeHash(handle));
    }
}
