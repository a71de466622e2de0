package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.DECRYPT_ERROR;
import static com.tovanpasswords.sync.NoiseFixture.HANDSHAKE_OVERHEAD;
import static com.tovanpasswords.sync.NoiseFixture.expectFailure;
import static com.tovanpasswords.sync.NoiseFixture.flipBit;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.tovanpasswords.sync.NoiseFixture.KeyPair;
import com.tovanpasswords.sync.NoiseFixture.Protocol;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.stream.Stream;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Live sessions between the library, reached through VornNoiseNative with
 * random ephemeral keys, and python3-dissononce in a separate process: each
 * pattern with the library on either side. Both sides must agree on every
 * byte, refuse the same tampered messages and stay usable afterwards.
 */
class LiveInteropTest {
    private static final int TRANSPORT_OVERHEAD = 16;
    private static final int MAX_PLAINTEXT = 65519;

    enum Role { INITIATOR, RESPONDER }

    /**
     * Endpoint is one side of a session, ours or dissononce's, so that the
     * exchange is written once for both placements of the library.
     */
    private interface Endpoint {
        String name();

        byte[] writeHandshake(byte[] payload);

        byte[] readHandshake(byte[] message);

        byte[] handshakeHash();

        byte[] encrypt(byte[] plaintext);

        byte[] decrypt(byte[] message);

        void rekeyOutgoing();

        void rekeyIncoming();

        /** refusal reads a message that must be refused and returns the failure text. */
        String refusal(boolean handshake, byte[] message);
    }

    /** Ours: a session handle of the library. */
    private record Ours(String name, long handle) implements Endpoint, AutoCloseable {
        public byte[] writeHandshake(byte[] payload) {
            return VornNoiseNative.nativeWriteHandshake(handle, payload);
        }

        public byte[] readHandshake(byte[] message) {
            return VornNoiseNative.nativeReadHandshake(handle, message);
        }

        public byte[] handshakeHash() {
            return VornNoiseNative.nativeHandshakeHash(handle);
        }

        public byte[] encrypt(byte[] plaintext) {
            return VornNoiseNative.nativeEncrypt(handle, plaintext);
        }

        public byte[] decrypt(byte[] message) {
            return VornNoiseNative.nativeDecrypt(handle, message);
        }

        public void rekeyOutgoing() {
            VornNoiseNative.nativeRekeyOutgoing(handle);
        }

        public void rekeyIncoming() {
            VornNoiseNative.nativeRekeyIncoming(handle);
        }

        public String refusal(boolean handshake, byte[] message) {
            Executable read = handshake ? () -> readHandshake(message) : () -> decrypt(message);
            return expectFailure(DECRYPT_ERROR, read).getMessage();
        }

        @Override
        public void close() {
            VornNoiseNative.nativeClose(handle);
        }
    }

    /** Theirs: the dissononce peer process. */
    private record Theirs(NoisePeer peer) implements Endpoint {
        public String name() {
            return peer.name();
        }

        public byte[] writeHandshake(byte[] payload) {
            return peer.ok("WRITE", payload);
        }

        public byte[] readHandshake(byte[] message) {
            return peer.ok("READ", message);
        }

        public byte[] handshakeHash() {
            return peer.ok("HASH", null);
        }

        public byte[] encrypt(byte[] plaintext) {
            return peer.ok("ENC", plaintext);
        }

        public byte[] decrypt(byte[] message) {
            return peer.ok("DEC", message);
        }

        public void rekeyOutgoing() {
            peer.ok("REKEY_OUT", null);
        }

        public void rekeyIncoming() {
            peer.ok("REKEY_IN", null);
        }

        public String refusal(boolean handshake, byte[] message) {
            return peer.refusal(handshake ? "READ" : "DEC", message);
        }
    }

    static Stream<Arguments> placements() {
        return Arrays.stream(Protocol.values())
                .flatMap(pattern -> Arrays.stream(Role.values()).map(ours -> Arguments.of(pattern, ours)));
    }

    @ParameterizedTest(name = "{0} with the library as {1}")
    @MethodSource("placements")
    void sessionWithDissononce(Protocol pattern, Role ourRole) throws Exception {
        boolean weInitiate = ourRole == Role.INITIATOR;
        // In both patterns the peer starts out knowing our static key exactly
        // when we have one: KK always, NK when we are the responder.
        boolean weHaveStatic = pattern == Protocol.KK || !weInitiate;
        KeyPair ourKeys = KeyPair.generate();
        try (NoisePeer peer = NoisePeer.start(pattern.name(), weInitiate ? "responder" : "initiator",
                     weHaveStatic ? ourKeys.publicKey() : null);
             Ours ours = create(pattern, ourRole, ourKeys, peer.staticPublicKey())) {
            Theirs theirs = new Theirs(peer);
            if (weInitiate) {
                exchange(pattern, ours, theirs);
            } else {
                exchange(pattern, theirs, ours);
            }
            peer.quit();
        }
    }

    /**
     * create makes our session with the plain creation method for the
     * placement; the peer's public key is null for an NK initiator peer.
     */
    private static Ours create(Protocol pattern, Role role, KeyPair keys, byte[] peerPublic) {
        byte[] privateKey = keys.privateKey();
        byte[] publicKey = keys.publicKey();
        if (pattern == Protocol.NK && role == Role.RESPONDER) {
            assertNull(peerPublic, "an NK initiator has no static key to announce");
        } else {
            assertNotNull(peerPublic, "the dissononce peer announced no static key");
            assertEquals(32, peerPublic.length, "the dissononce peer's static public key");
        }
        String name = "our " + pattern + " " + role.name().toLowerCase();
        long handle = switch (pattern) {
            case KK -> role == Role.INITIATOR
                    ? VornNoiseNative.nativeCreateKkInitiator(privateKey, publicKey, peerPublic)
                    : VornNoiseNative.nativeCreateKkResponder(privateKey, publicKey, peerPublic);
            case NK -> role == Role.INITIATOR
                    ? VornNoiseNative.nativeCreateNkInitiator(peerPublic)
                    : VornNoiseNative.nativeCreateNkResponder(privateKey, publicKey);
        };
        return new Ours(name, handle);
    }

    /**
     * exchange runs one whole session: handshake with payloads both ways,
     * messages both ways up to the largest plaintext, a rekey of each
     * direction and messages under the new keys.
     */
    private static void exchange(Protocol pattern, Endpoint initiator, Endpoint responder) {
        relay(initiator, responder, text(pattern + " hello from the initiator"), true);
        relay(responder, initiator, text(pattern + " hello back from the responder"), true);

        byte[] hash = initiator.handshakeHash();
        assertEquals(32, hash.length, initiator.name() + " handshake hash length");
        assertArrayEquals(hash, responder.handshakeHash(), "handshake hashes differ");

        byte[] largest = new byte[MAX_PLAINTEXT];
        Arrays.fill(largest, (byte) 0xa5);
        for (byte[] plaintext : new byte[][] {text("one"), new byte[0], text("three".repeat(40)), largest}) {
            relay(initiator, responder, plaintext, false);
            relay(responder, initiator, plaintext, false);
        }

        rekey(initiator, responder);
        rekey(responder, initiator);
        for (int i = 0; i < 3; i++) {
            relay(initiator, responder, text("after the rekey, initiator to responder " + i), false);
            relay(responder, initiator, text("after the rekey, responder to initiator " + i), false);
        }

        assertArrayEquals(hash, initiator.handshakeHash(), initiator.name() + " hash changed");
        assertArrayEquals(hash, responder.handshakeHash(), responder.name() + " hash changed");
    }

    /**
     * relay carries one handshake or transport message. Copies with a bit
     * flipped in the first and in the last byte are refused first, and the
     * genuine message then still opens to the same payload.
     */
    private static void relay(Endpoint sender, Endpoint receiver, byte[] payload, boolean handshake) {
        byte[] message = handshake ? sender.writeHandshake(payload) : sender.encrypt(payload);
        assertEquals(payload.length + (handshake ? HANDSHAKE_OVERHEAD : TRANSPORT_OVERHEAD), message.length,
                sender.name() + " message length");
        for (int position : new int[] {0, message.length - 1}) {
            assertEquals(DECRYPT_ERROR, receiver.refusal(handshake, flipBit(message, position, 0)),
                    receiver.name() + " refusing a message altered at byte " + position);
        }
        byte[] opened = handshake ? receiver.readHandshake(message) : receiver.decrypt(message);
        assertArrayEquals(payload, opened, receiver.name() + " opened a different payload");
    }

    /**
     * rekey renews the sender's outgoing key: its next message does not open
     * under the receiver's old key, and opens once the receiver renews too.
     */
    private static void rekey(Endpoint sender, Endpoint receiver) {
        sender.rekeyOutgoing();
        byte[] plaintext = text("first under the new key from " + sender.name());
        byte[] message = sender.encrypt(plaintext);
        assertEquals(DECRYPT_ERROR, receiver.refusal(false, message),
                receiver.name() + " opened a message under the key before the rekey");
        receiver.rekeyIncoming();
        assertArrayEquals(plaintext, receiver.decrypt(message), receiver.name() + " after the matched rekey");
    }

    private static byte[] text(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }
}
