package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/** The handshake messages and the handshake hash, KK and NK. */
class HandshakeTest {
    private static final String WRITE_OUT_OF_TURN = "Noise handshake write attempted out of turn";
    private static final String READ_OUT_OF_TURN = "Noise handshake read attempted out of turn";
    private static final int LARGEST_PAYLOAD = 65487;

    /** The low-order values the key agreement refuses, and u8a's canonical encoding. */
    private static final List<String> REFUSED_KEYS = List.of(
            "0000000000000000000000000000000000000000000000000000000000000000",
            "0100000000000000000000000000000000000000000000000000000000000000",
            "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
            "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
            "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
            "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
            "cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
            "4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
            "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void completeHandshakeSwitchesBothSidesToTransport(Protocol protocol) {
        try (Peers peers = peers(protocol)) {
            byte[] payload1 = randomBytes(5);
            byte[] payload2 = randomBytes(100);
            Handshake handshake = handshake(peers, payload1, payload2);
            assertEquals(payload1.length + HANDSHAKE_OVERHEAD, handshake.message1().length);
            assertEquals(payload2.length + HANDSHAKE_OVERHEAD, handshake.message2().length);

            byte[] hash = nativeHandshakeHash(peers.initiator());
            assertEquals(32, hash.length);
            assertArrayEquals(hash, nativeHandshakeHash(peers.responder()));
            for (long side : new long[] {peers.initiator(), peers.responder()}) {
                expectFailure(ALREADY_COMPLETE, () -> nativeWriteHandshake(side, EMPTY));
                expectFailure(ALREADY_COMPLETE, () -> nativeReadHandshake(side, handshake.message2()));
                // The length check comes before the state check.
                expectFailure(MESSAGE_TOO_LONG, () -> nativeReadHandshake(side, new byte[65536]));
            }
            byte[] toResponder = nativeEncrypt(peers.initiator(), payload1);
            assertArrayEquals(payload1, nativeDecrypt(peers.responder(), toResponder));
            byte[] toInitiator = nativeEncrypt(peers.responder(), payload2);
            assertArrayEquals(payload2, nativeDecrypt(peers.initiator(), toInitiator));
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void emptyPayloadsGiveShortestMessages(Protocol protocol) {
        try (Peers peers = peers(protocol)) {
            Handshake handshake = handshake(peers, EMPTY, EMPTY);
            assertEquals(HANDSHAKE_OVERHEAD, handshake.message1().length);
            assertEquals(HANDSHAKE_OVERHEAD, handshake.message2().length);
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void fixedEphemeralsReproduceTheHandshakeAndFreshOnesDoNot(Protocol protocol) {
        Keys keys = Keys.generate();
        byte[] payload1 = randomBytes(12);
        byte[] payload2 = randomBytes(7);
        Handshake[] runs = new Handshake[2];
        byte[][] hashes = new byte[2][];
        Handshake[] freshRuns = new Handshake[2];
        byte[][] freshHashes = new byte[2][];
        for (int run = 0; run < 2; run++) {
            try (Peers fixed = peersForTest(protocol, keys); Peers fresh = peers(protocol, keys)) {
                runs[run] = handshake(fixed, payload1, payload2);
                hashes[run] = nativeHandshakeHash(fixed.initiator());
                freshRuns[run] = handshake(fresh, payload1, payload2);
                freshHashes[run] = nativeHandshakeHash(fresh.initiator());
            }
        }
        assertArrayEquals(runs[0].message1(), runs[1].message1());
        assertArrayEquals(runs[0].message2(), runs[1].message2());
        assertArrayEquals(hashes[0], hashes[1]);
        // The fixed ephemeral key is the one the message carries.
        assertArrayEquals(KeyPair.of(keys.initiatorEphemeral()).publicKey(),
                Arrays.copyOf(runs[0].message1(), 32));
        assertArrayEquals(KeyPair.of(keys.responderEphemeral()).publicKey(),
                Arrays.copyOf(runs[0].message2(), 32));

        assertFalse(Arrays.equals(Arrays.copyOf(freshRuns[0].message1(), 32),
                Arrays.copyOf(freshRuns[1].message1(), 32)));
        assertFalse(Arrays.equals(freshHashes[0], freshHashes[1]));
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void largestPayloadFitsAndALongerOneCanBeRetriedShorter(Protocol protocol) {
        try (Peers peers = peers(protocol)) {
            expectFailure(INPUT_ERROR, () -> nativeWriteHandshake(peers.initiator(), new byte[LARGEST_PAYLOAD + 1]));
            byte[] payload = randomBytes(LARGEST_PAYLOAD);
            byte[] message = nativeWriteHandshake(peers.initiator(), payload);
            assertEquals(65535, message.length);
            assertArrayEquals(payload, nativeReadHandshake(peers.responder(), message));
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void messageLengthIsCheckedBeforeTurnAndState(Protocol protocol) {
        try (Peers peers = peers(protocol)) {
            expectFailure(MESSAGE_TOO_LONG, () -> nativeReadHandshake(peers.responder(), new byte[65536]));
            expectFailure(MESSAGE_TOO_LONG, () -> nativeReadHandshake(peers.initiator(), new byte[65536]));
            // 65535 bytes pass the length check and meet the next one.
            expectFailure(DH_ERROR, () -> nativeReadHandshake(peers.responder(), new byte[65535]));
            expectFailure(READ_OUT_OF_TURN, () -> nativeReadHandshake(peers.initiator(), new byte[65535]));
            handshake(peers, EMPTY, EMPTY);
        }
    }

    /** Malformed first messages: the step fails and the genuine message still reads. */
    static Stream<Arguments> malformedMessages() {
        return Stream.of(Protocol.values()).flatMap(p -> Stream.of(
                Arguments.of(p, "empty", 0, false, INPUT_ERROR),
                Arguments.of(p, "1 byte", 1, false, INPUT_ERROR),
                Arguments.of(p, "31 bytes", 31, false, INPUT_ERROR),
                Arguments.of(p, "the key alone", 32, false, DECRYPT_ERROR),
                Arguments.of(p, "key and 15 bytes", 47, false, DECRYPT_ERROR),
                Arguments.of(p, "32 zero bytes", 32, true, DH_ERROR),
                Arguments.of(p, "zero key and a tag's length", HANDSHAKE_OVERHEAD, true, DH_ERROR)));
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("malformedMessages")
    void malformedMessageFailsAndTheGenuineOneReads(
            Protocol protocol, String what, int length, boolean zeroKey, String message) {
        try (Peers peers = peers(protocol)) {
            byte[] genuine = nativeWriteHandshake(peers.initiator(), randomBytes(20));
            byte[] malformed = Arrays.copyOf(genuine, length);
            if (zeroKey) Arrays.fill(malformed, 0, 32, (byte) 0);
            expectFailure(message, () -> nativeReadHandshake(peers.responder(), malformed));
            nativeReadHandshake(peers.responder(), genuine);
            nativeReadHandshake(peers.initiator(), nativeWriteHandshake(peers.responder(), EMPTY));
            assertArrayEquals(nativeHandshakeHash(peers.initiator()), nativeHandshakeHash(peers.responder()));
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void everyCorruptedByteIsRefusedAndTheGenuineMessagesStillComplete(Protocol protocol) {
        try (Peers peers = peers(protocol)) {
            byte[] message1 = nativeWriteHandshake(peers.initiator(), randomBytes(10));
            for (int i = 0; i < message1.length; i++) {
                byte[] corrupted = flipBit(message1, i, i % 8);
                expectFailure(DECRYPT_ERROR, () -> nativeReadHandshake(peers.responder(), corrupted));
            }
            nativeReadHandshake(peers.responder(), message1);
            byte[] message2 = nativeWriteHandshake(peers.responder(), randomBytes(10));
            for (int i = 0; i < message2.length; i++) {
                byte[] corrupted = flipBit(message2, i, (i + 3) % 8);
                expectFailure(DECRYPT_ERROR, () -> nativeReadHandshake(peers.initiator(), corrupted));
            }
            nativeReadHandshake(peers.initiator(), message2);
            assertArrayEquals(nativeHandshakeHash(peers.initiator()), nativeHandshakeHash(peers.responder()));
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void stepsOutOfTurnAreRefusedAndChangeNothing(Protocol protocol) {
        try (Peers peers = peers(protocol)) {
            expectFailure(READ_OUT_OF_TURN, () -> nativeReadHandshake(peers.initiator(), new byte[HANDSHAKE_OVERHEAD]));
            expectFailure(WRITE_OUT_OF_TURN, () -> nativeWriteHandshake(peers.responder(), EMPTY));
            byte[] message1 = nativeWriteHandshake(peers.initiator(), EMPTY);
            expectFailure(WRITE_OUT_OF_TURN, () -> nativeWriteHandshake(peers.initiator(), EMPTY));
            nativeReadHandshake(peers.responder(), message1);
            expectFailure(READ_OUT_OF_TURN, () -> nativeReadHandshake(peers.responder(), message1));
            nativeReadHandshake(peers.initiator(), nativeWriteHandshake(peers.responder(), EMPTY));
            assertArrayEquals(nativeHandshakeHash(peers.initiator()), nativeHandshakeHash(peers.responder()));
        }
    }

    @Test
    void wrongStaticKeysShowInTheFirstMessage() {
        Keys keys = Keys.generate();
        byte[] stranger = KeyPair.generate().publicKey();
        KeyPair i = keys.initiator();
        KeyPair r = keys.responder();
        // KK responder expecting another initiator, KK initiator addressing
        // another responder, NK initiator addressing another responder.
        long[][] mismatched = {
            {nativeCreateKkInitiator(i.privateKey(), i.publicKey(), r.publicKey()),
                nativeCreateKkResponder(r.privateKey(), r.publicKey(), stranger)},
            {nativeCreateKkInitiator(i.privateKey(), i.publicKey(), stranger),
                nativeCreateKkResponder(r.privateKey(), r.publicKey(), i.publicKey())},
            {nativeCreateNkInitiator(stranger), nativeCreateNkResponder(r.privateKey(), r.publicKey())},
        };
        for (long[] pair : mismatched) {
            try (Peers peers = new Peers(pair[0], pair[1])) {
                byte[] message1 = nativeWriteHandshake(peers.initiator(), randomBytes(8));
                expectFailure(DECRYPT_ERROR, () -> nativeReadHandshake(peers.responder(), message1));
            }
        }
    }

    static Stream<Arguments> refusedKeys() {
        return REFUSED_KEYS.stream().map(key -> Arguments.of(key));
    }

    @ParameterizedTest
    @MethodSource("refusedKeys")
    void lowOrderKeysAreRefusedByTheKeyAgreement(String key) {
        byte[] refused = hex(key);
        Keys keys = Keys.generate();
        KeyPair i = keys.initiator();
        long kk = nativeCreateKkInitiator(i.privateKey(), i.publicKey(), refused);
        long nk = nativeCreateNkInitiator(refused);
        for (long initiator : new long[] {kk, nk}) {
            expectFailure(DH_ERROR, () -> nativeWriteHandshake(initiator, EMPTY));
            expectFailure(DH_ERROR, () -> nativeWriteHandshake(initiator, EMPTY));
            nativeClose(initiator);
        }
        // As the ephemeral key of a message, on either side.
        for (Protocol protocol : Protocol.values()) {
            try (Peers peers = peers(protocol)) {
                byte[] message1 = nativeWriteHandshake(peers.initiator(), EMPTY);
                byte[] forged1 = message1.clone();
                System.arraycopy(refused, 0, forged1, 0, 32);
                expectFailure(DH_ERROR, () -> nativeReadHandshake(peers.responder(), forged1));
                nativeReadHandshake(peers.responder(), message1);
                byte[] message2 = nativeWriteHandshake(peers.responder(), EMPTY);
                byte[] forged2 = message2.clone();
                System.arraycopy(refused, 0, forged2, 0, 32);
                expectFailure(DH_ERROR, () -> nativeReadHandshake(peers.initiator(), forged2));
                nativeReadHandshake(peers.initiator(), message2);
            }
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void transportAndHashWaitForTheHandshake(Protocol protocol) {
        try (Peers peers = peers(protocol)) {
            for (int step = 0; step < 2; step++) {
                for (long side : new long[] {peers.initiator(), peers.responder()}) {
                    expectFailure(NOT_COMPLETE, () -> nativeHandshakeHash(side));
                    expectFailure(NOT_COMPLETE, () -> nativeEncrypt(side, EMPTY));
                    expectFailure(NOT_COMPLETE, () -> nativeDecrypt(side, new byte[16]));
                    expectFailure(NOT_COMPLETE, () -> nativeRekeyIncoming(side));
                    expectFailure(NOT_COMPLETE, () -> nativeRekeyOutgoing(side));
                }
                // Second round: after message 1, both sides are still in the handshake.
                if (step == 0) nativeReadHandshake(peers.responder(), nativeWriteHandshake(peers.initiator(), EMPTY));
            }
        }
    }

    @ParameterizedTest
    @EnumSource(Protocol.class)
    void hashIsAFreshCopyThatTransportLeavesAlone(Protocol protocol) {
        try (Peers peers = established(protocol)) {
            byte[] hash = nativeHandshakeHash(peers.responder());
            byte[] expected = hash.clone();
            Arrays.fill(hash, (byte) 0);
            assertArrayEquals(expected, nativeHandshakeHash(peers.responder()));

            nativeDecrypt(peers.responder(), nativeEncrypt(peers.initiator(), randomBytes(3)));
            nativeRekeyOutgoing(peers.responder());
            nativeRekeyIncoming(peers.initiator());
            assertArrayEquals(expected, nativeHandshakeHash(peers.responder()));
            assertArrayEquals(expected, nativeHandshakeHash(peers.initiator()));
        }
    }
}
