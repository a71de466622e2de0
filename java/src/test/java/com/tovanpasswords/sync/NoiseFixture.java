package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.math.BigInteger;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.SecureRandom;
import java.security.spec.NamedParameterSpec;
import java.security.spec.XECPrivateKeySpec;
import java.security.spec.XECPublicKeySpec;
import java.util.HexFormat;
import javax.crypto.KeyAgreement;
import org.junit.jupiter.api.function.Executable;

/** Keys, session pairs and the exact-failure assertion shared by the JVM tests. */
final class NoiseFixture {
    static final String INVALID_HANDLE = "Noise session handle is invalid or closed";
    static final String NOT_COMPLETE = "Noise handshake is not complete";
    static final String ALREADY_COMPLETE = "Noise handshake is already complete";
    static final String DECRYPT_ERROR = "decrypt error";
    static final String DH_ERROR = "diffie-hellman error";
    static final String INPUT_ERROR = "input error";
    static final String MESSAGE_TOO_LONG = "Noise handshake message exceeds 65535 bytes";
    static final String PLAINTEXT_TOO_LONG = "Noise plaintext exceeds transport limit";
    static final String CIPHERTEXT_TOO_LONG = "Noise ciphertext exceeds transport limit";

    /** HANDSHAKE_OVERHEAD is what each handshake message adds to its payload: the ephemeral key and the tag. */
    static final int HANDSHAKE_OVERHEAD = 48;

    static final byte[] EMPTY = new byte[0];
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final HexFormat HEX = HexFormat.of();

    private NoiseFixture() {}

    static byte[] randomBytes(int length) {
        byte[] bytes = new byte[length];
        RANDOM.nextBytes(bytes);
        return bytes;
    }

    static byte[] hex(String text) {
        return HEX.parseHex(text);
    }

    /**
     * expectFailure runs `call` and checks that it throws exactly
     * java.lang.IllegalStateException with `message` and no cause.
     */
    static IllegalStateException expectFailure(String message, Executable call) {
        IllegalStateException thrown = assertThrows(IllegalStateException.class, call);
        assertSame(IllegalStateException.class, thrown.getClass());
        assertEquals(message, thrown.getMessage());
        assertNull(thrown.getCause());
        return thrown;
    }

    /** KeyPair is an X25519 key pair, its public key computed by the JDK. */
    record KeyPair(byte[] privateKey, byte[] publicKey) {
        static KeyPair generate() {
            return of(randomBytes(32));
        }

        static KeyPair of(byte[] privateKey) {
            return new KeyPair(privateKey, x25519(privateKey, BASE_POINT));
        }
    }

    private static final byte[] BASE_POINT = basePoint();

    private static byte[] basePoint() {
        byte[] u = new byte[32];
        u[0] = 9;
        return u;
    }

    /** x25519 is RFC 7748's X25519(scalar, u), computed by the JDK. */
    static byte[] x25519(byte[] scalar, byte[] u) {
        try {
            KeyFactory factory = KeyFactory.getInstance("XDH");
            byte[] bigEndian = new byte[u.length];
            for (int i = 0; i < u.length; i++) bigEndian[i] = u[u.length - 1 - i];
            var privateKey = factory.generatePrivate(new XECPrivateKeySpec(NamedParameterSpec.X25519, scalar));
            var publicKey = factory.generatePublic(
                    new XECPublicKeySpec(NamedParameterSpec.X25519, new BigInteger(1, bigEndian)));
            KeyAgreement agreement = KeyAgreement.getInstance("XDH");
            agreement.init(privateKey);
            agreement.doPhase(publicKey, true);
            return agreement.generateSecret();
        } catch (GeneralSecurityException e) {
            throw new AssertionError(e);
        }
    }

    enum Protocol { KK, NK }

    /** Peers is an initiator and a responder session built for each other. */
    record Peers(long initiator, long responder) implements AutoCloseable {
        @Override
        public void close() {
            nativeClose(initiator);
            nativeClose(responder);
        }
    }

    /** Keys holds every key a pair of sessions of either protocol needs. */
    record Keys(KeyPair initiator, KeyPair responder, byte[] initiatorEphemeral, byte[] responderEphemeral) {
        static Keys generate() {
            return new Keys(KeyPair.generate(), KeyPair.generate(), randomBytes(32), randomBytes(32));
        }
    }

    /** peers creates a fresh initiator and responder with random keys. */
    static Peers peers(Protocol protocol) {
        return peers(protocol, Keys.generate());
    }

    static Peers peers(Protocol protocol, Keys k) {
        return switch (protocol) {
            case KK -> new Peers(
                    nativeCreateKkInitiator(k.initiator.privateKey, k.initiator.publicKey, k.responder.publicKey),
                    nativeCreateKkResponder(k.responder.privateKey, k.responder.publicKey, k.initiator.publicKey));
            case NK -> new Peers(
                    nativeCreateNkInitiator(k.responder.publicKey),
                    nativeCreateNkResponder(k.responder.privateKey, k.responder.publicKey));
        };
    }

    /** peersForTest creates the pair with the test variants, fixed ephemeral keys included. */
    static Peers peersForTest(Protocol protocol, Keys k) {
        return switch (protocol) {
            case KK -> new Peers(
                    nativeCreateKkInitiatorForTest(k.initiator.privateKey, k.initiator.publicKey,
                            k.responder.publicKey, k.initiatorEphemeral),
                    nativeCreateKkResponderForTest(k.responder.privateKey, k.responder.publicKey,
                            k.initiator.publicKey, k.responderEphemeral));
            case NK -> new Peers(
                    nativeCreateNkInitiatorForTest(k.responder.publicKey, k.initiatorEphemeral),
                    nativeCreateNkResponderForTest(k.responder.privateKey, k.responder.publicKey,
                            k.responderEphemeral));
        };
    }

    /** Handshake holds the two messages of a completed handshake. */
    record Handshake(byte[] message1, byte[] message2) {}

    /**
     * handshake runs both handshake messages between `peers`, checking that
     * each payload arrives unchanged.
     */
    static Handshake handshake(Peers peers, byte[] payload1, byte[] payload2) {
        byte[] message1 = nativeWriteHandshake(peers.initiator, payload1);
        assertArrayEquals(payload1, nativeReadHandshake(peers.responder, message1));
        byte[] message2 = nativeWriteHandshake(peers.responder, payload2);
        assertArrayEquals(payload2, nativeReadHandshake(peers.initiator, message2));
        return new Handshake(message1, message2);
    }

    /** established gives a pair of sessions already in transport mode. */
    static Peers established(Protocol protocol) {
        Peers peers = peers(protocol);
        handshake(peers, EMPTY, EMPTY);
        return peers;
    }

    /** flipBit gives a copy of `bytes` with one bit inverted. */
    static byte[] flipBit(byte[] bytes, int index, int bit) {
        byte[] copy = bytes.clone();
        copy[index] ^= (byte) (1 << bit);
        return copy;
    }
}
