package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/** Transport messages and rekeying between two established sessions. */
class TransportTest {

    /** send seals `plaintext` on `from` and checks that `to` opens it unchanged. */
    private static byte[] send(long from, long to, byte[] plaintext) {
        byte[] ciphertext = nativeEncrypt(from, plaintext);
        assertEquals(plaintext.length + 16, ciphertext.length);
        assertArrayEquals(plaintext, nativeDecrypt(to, ciphertext));
        return ciphertext;
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void messagesFlowBothWaysWithIndependentNonces(Protocol protocol) {
        try (Peers peers = established(protocol)) {
            byte[] same = randomBytes(24);
            byte[] first = send(peers.initiator(), peers.responder(), same);
            byte[] second = send(peers.initiator(), peers.responder(), same);
            assertFalse(Arrays.equals(first, second));
            // The responder's first message uses its own nonce 0, whatever
            // the other direction has done.
            send(peers.responder(), peers.initiator(), same);
            send(peers.initiator(), peers.responder(), same);
            send(peers.responder(), peers.initiator(), EMPTY);
        }
    }

    @Test
    void emptyPlaintextIsTheTagAlone() {
        try (Peers peers = established(Protocol.KK)) {
            byte[] ciphertext = nativeEncrypt(peers.initiator(), EMPTY);
            assertEquals(16, ciphertext.length);
            assertArrayEquals(EMPTY, nativeDecrypt(peers.responder(), ciphertext));
        }
    }

    @Test
    void transportLimitsAreCheckedFirst() {
        try (Peers peers = established(Protocol.NK)) {
            send(peers.initiator(), peers.responder(), randomBytes(65519));
            expectFailure(PLAINTEXT_TOO_LONG, () -> nativeEncrypt(peers.initiator(), new byte[65520]));
            expectFailure(CIPHERTEXT_TOO_LONG, () -> nativeDecrypt(peers.responder(), new byte[65536]));
            expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(peers.responder(), new byte[65535]));
            // None of the refusals moved a nonce.
            send(peers.initiator(), peers.responder(), randomBytes(5));
        }
        try (Peers handshaking = peers(Protocol.NK)) {
            expectFailure(PLAINTEXT_TOO_LONG, () -> nativeEncrypt(handshaking.initiator(), new byte[65520]));
            expectFailure(CIPHERTEXT_TOO_LONG, () -> nativeDecrypt(handshaking.responder(), new byte[65536]));
        }
    }

    @Test
    void refusedCiphertextsLeaveTheSessionUsable() {
        try (Peers peers = established(Protocol.KK)) {
            byte[] genuine = nativeEncrypt(peers.initiator(), randomBytes(12));
            for (int length = 0; length < 16; length++) {
                byte[] truncated = Arrays.copyOf(genuine, length);
                expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(peers.responder(), truncated));
            }
            for (int i = 0; i < genuine.length; i++) {
                byte[] corrupted = flipBit(genuine, i, i % 8);
                expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(peers.responder(), corrupted));
            }
            // A session cannot open its own message: it decrypts with the
            // other direction's key.
            expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(peers.initiator(), genuine));
            nativeDecrypt(peers.responder(), genuine);
        }
    }

    @Test
    void messagesOpenOnlyInTheOrderSealed() {
        try (Peers peers = established(Protocol.KK)) {
            byte[] first = nativeEncrypt(peers.initiator(), randomBytes(3));
            byte[] second = nativeEncrypt(peers.initiator(), randomBytes(3));
            expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(peers.responder(), second));
            nativeDecrypt(peers.responder(), first);
            nativeDecrypt(peers.responder(), second);
            expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(peers.responder(), second));
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void unmatchedRekeyFailsUntilThePeerFollows(Protocol protocol) {
        try (Peers peers = established(protocol)) {
            nativeRekeyOutgoing(peers.initiator());
            byte[] renewed = nativeEncrypt(peers.initiator(), randomBytes(9));
            expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(peers.responder(), renewed));
            // The other direction is untouched.
            send(peers.responder(), peers.initiator(), randomBytes(4));
            // The failure did not move the receiving nonce: the same message
            // opens once the key matches.
            nativeRekeyIncoming(peers.responder());
            nativeDecrypt(peers.responder(), renewed);

            // Two rekeys against one stay out of step until the counts match.
            nativeRekeyOutgoing(peers.responder());
            nativeRekeyOutgoing(peers.responder());
            nativeRekeyIncoming(peers.initiator());
            byte[] ahead = nativeEncrypt(peers.responder(), randomBytes(4));
            expectFailure(DECRYPT_ERROR, () -> nativeDecrypt(peers.initiator(), ahead));
            nativeRekeyIncoming(peers.initiator());
            nativeDecrypt(peers.initiator(), ahead);
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void matchedRekeysKeepBothDirectionsGoing(Protocol protocol) {
        // Which nonce follows a rekey is pinned byte for byte by the
        // dissononce transcripts; here both sides must simply stay in step.
        try (Peers peers = established(protocol)) {
            for (int i = 0; i < 5; i++) send(peers.initiator(), peers.responder(), randomBytes(i));
            nativeRekeyOutgoing(peers.initiator());
            nativeRekeyIncoming(peers.responder());
            nativeRekeyOutgoing(peers.responder());
            nativeRekeyIncoming(peers.initiator());
            send(peers.initiator(), peers.responder(), randomBytes(6));
            send(peers.responder(), peers.initiator(), randomBytes(6));
        }
    }

    @Test
    void closedSessionRefusesTransport() {
        Peers peers = established(Protocol.KK);
        byte[] ciphertext = nativeEncrypt(peers.initiator(), randomBytes(4));
        peers.close();
        expectFailure(INVALID_HANDLE, () -> nativeEncrypt(peers.initiator(), EMPTY));
        expectFailure(INVALID_HANDLE, () -> nativeDecrypt(peers.responder(), ciphertext));
        expectFailure(INVALID_HANDLE, () -> nativeRekeyOutgoing(peers.initiator()));
        expectFailure(INVALID_HANDLE, () -> nativeHandshakeHash(peers.responder()));
    }
}
