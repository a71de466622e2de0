package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Arrays far longer than any call can use: each is refused with the text and
 * in the order of any argument over its limit, leaves its session as it was,
 * and is never copied. The size is vorn.oversized.bytes (up to 2147483645,
 * the largest Java array, in the opt-in run the README describes).
 */
class OversizedArgumentTest {
    private static final int SIZE = Integer.getInteger("vorn.oversized.bytes", 256 << 20);
    private static final KeyPair LOCAL = KeyPair.generate();
    private static final byte[] REMOTE = KeyPair.generate().publicKey();
    private static byte[] huge;

    @BeforeAll
    static void allocate() {
        huge = new byte[SIZE];
        // Written, so that the array itself is resident before any call is
        // measured.
        Arrays.fill(huge, (byte) 0x5a);
    }

    interface Call {
        Object call(Peers peers, byte[] oversized);
    }

    /** Case: the session the call is made on (established or not), and the failure it must give. */
    record Case(String name, boolean established, String message, Call call) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Case> cases() {
        byte[] zeroKey = new byte[32];
        return Stream.of(
                new Case("local private key", false, "local private key must be 32 bytes",
                        (p, x) -> nativeCreateKkInitiator(x, LOCAL.publicKey(), REMOTE)),
                new Case("local public key", false, "local public key must be 32 bytes",
                        (p, x) -> nativeCreateKkResponderForTest(LOCAL.privateKey(), x, REMOTE, randomBytes(32))),
                new Case("remote key after the local pair", false, "responder public key must be 32 bytes",
                        (p, x) -> nativeCreateKkInitiator(LOCAL.privateKey(), LOCAL.publicKey(), x)),
                new Case("ephemeral key", false, "initiator ephemeral private key must be 32 bytes",
                        (p, x) -> nativeCreateNkInitiatorForTest(REMOTE, x)),
                new Case("key before a null array", false, "Null pointer in local public key",
                        (p, x) -> nativeCreateNkResponder(x, null)),
                new Case("payload", false, INPUT_ERROR, (p, x) -> nativeWriteHandshake(p.initiator(), x)),
                new Case("payload on an unknown handle", false, INVALID_HANDLE, (p, x) -> nativeWriteHandshake(0, x)),
                new Case("payload after a refused key", false, DH_ERROR, (p, x) -> {
                    long refused = nativeCreateKkInitiator(LOCAL.privateKey(), LOCAL.publicKey(), zeroKey);
                    try {
                        return nativeWriteHandshake(refused, x);
                    } finally {
                        nativeClose(refused);
                    }
                }),
                new Case("handshake message", false, MESSAGE_TOO_LONG, (p, x) -> nativeReadHandshake(p.responder(), x)),
                new Case("handshake message after the handshake", true, MESSAGE_TOO_LONG,
                        (p, x) -> nativeReadHandshake(p.responder(), x)),
                new Case("plaintext", true, PLAINTEXT_TOO_LONG, (p, x) -> nativeEncrypt(p.initiator(), x)),
                new Case("plaintext before the handshake", false, PLAINTEXT_TOO_LONG,
                        (p, x) -> nativeEncrypt(p.initiator(), x)),
                new Case("ciphertext", true, CIPHERTEXT_TOO_LONG, (p, x) -> nativeDecrypt(p.responder(), x)),
                new Case("ciphertext on a closed handle", true, INVALID_HANDLE, (p, x) -> {
                    long closed = nativeCreateNkInitiator(REMOTE);
                    nativeClose(closed);
                    return nativeDecrypt(closed, x);
                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void isRefusedWithoutACopyAndChangesNothing(Case c) throws IOException {
        try (Peers peers = c.established() ? established(Protocol.KK) : peers(Protocol.KK)) {
            long peakBefore = resetPeakResidentKib();
            expectFailure(c.message(), () -> c.call().call(peers, huge));
            long grown = peakResidentKib() - peakBefore;
            assertTrue(grown < SIZE / 4 / 1024,
                    "the peak resident memory grew by " + grown + " KiB: the array was copied");

            if (!c.established()) handshake(peers, randomBytes(3), randomBytes(4));
            byte[] plaintext = randomBytes(9);
            assertArrayEquals(plaintext, nativeDecrypt(peers.responder(), nativeEncrypt(peers.initiator(), plaintext)));
        }
    }

    /** resetPeakResidentKib makes the peak resident size the current one (Linux 4.0 on) and gives it. */
    private static long resetPeakResidentKib() throws IOException {
        Files.writeString(Path.of("/proc/self/clear_refs"), "5");
        return peakResidentKib();
    }

    private static long peakResidentKib() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmHWM:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        throw new IOException("/proc/self/status has no VmHWM line");
    }
}
