package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;

import java.util.Arrays;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/**
 * A Java heap too full for the result array: the call throws the VM's
 * OutOfMemoryError, and the session is as it was, so that the same call
 * succeeds once there is room again and the peer keeps step. Runs in a JVM of
 * its own with a small heap (see java/CMakeLists.txt).
 */
class MemoryPressureTest {
    /**
     * The arrays that fill the heap, each holding the one made before it in
     * its first element, so that filling needs no collection that grows. Each
     * step is a single allocation: a step of two (an array, then the link to
     * it) that failed at its second would leave its first behind as garbage,
     * and the library's allocation would then find that room.
     */
    private static Object[] filler;

    /** Slots for the objects that fill what is too small for an array with a link. */
    private static final Object[] crumbs = new Object[64];

    /**
     * linkNativeMethods calls each method once before any heap is filled: the
     * VM binds a native method at its first call, which needs heap of its own
     * and would throw before the library is reached.
     */
    @BeforeAll
    static void linkNativeMethods() {
        try (Peers peers = established(Protocol.KK)) {
            nativeDecrypt(peers.responder(), nativeEncrypt(peers.initiator(), EMPTY));
        }
    }

    /**
     * withFullHeap runs `call` while the Java heap has no room for even an
     * empty array, and gives what it threw once the heap has room again.
     * `call` must be made before, as making a lambda allocates.
     */
    private static Throwable withFullHeap(Executable call) {
        for (int length = 1 << 18; length >= 1; length /= 2) {
            try {
                while (true) {
                    Object[] chunk = new Object[length];
                    chunk[0] = filler;
                    filler = chunk;
                }
            } catch (OutOfMemoryError full) {
                // On to smaller arrays, down to one slot.
            }
        }
        try {
            for (int i = 0; i < crumbs.length; i++) crumbs[i] = new Object();
        } catch (OutOfMemoryError full) {
            // Not even the smallest object fits now.
        }
        Throwable thrown = null;
        try {
            call.execute();
        } catch (Throwable t) {
            thrown = t;
        }
        filler = null;
        Arrays.fill(crumbs, null);
        return thrown;
    }

    private static void expectOutOfMemory(Executable call) {
        assertInstanceOf(OutOfMemoryError.class, withFullHeap(call));
    }

    @Test
    void decryptionKeepsTheMessage() {
        try (Peers peers = established(Protocol.KK)) {
            byte[] first = nativeEncrypt(peers.initiator(), randomBytes(100));
            byte[] second = nativeEncrypt(peers.initiator(), randomBytes(100));
            expectOutOfMemory(() -> nativeDecrypt(peers.responder(), first));
            nativeDecrypt(peers.responder(), first);
            nativeDecrypt(peers.responder(), second);
        }
    }

    @Test
    void encryptionKeepsTheNonce() {
        try (Peers peers = established(Protocol.NK)) {
            byte[] plaintext = randomBytes(100);
            expectOutOfMemory(() -> nativeEncrypt(peers.initiator(), plaintext));
            assertArrayEquals(plaintext, nativeDecrypt(peers.responder(), nativeEncrypt(peers.initiator(), plaintext)));
            assertArrayEquals(plaintext, nativeDecrypt(peers.responder(), nativeEncrypt(peers.initiator(), plaintext)));
        }
    }

    @Test
    void writingMessage1KeepsTheTurn() {
        try (Peers peers = peers(Protocol.KK)) {
            byte[] payload = randomBytes(10);
            expectOutOfMemory(() -> nativeWriteHandshake(peers.initiator(), payload));
            handshake(peers, payload, randomBytes(10));
            assertArrayEquals(nativeHandshakeHash(peers.initiator()), nativeHandshakeHash(peers.responder()));
        }
    }

    @Test
    void readingMessage2KeepsTheHandshake() {
        try (Peers peers = peers(Protocol.NK)) {
            byte[] payload = randomBytes(10);
            nativeReadHandshake(peers.responder(), nativeWriteHandshake(peers.initiator(), EMPTY));
            byte[] message2 = nativeWriteHandshake(peers.responder(), payload);
            expectOutOfMemory(() -> nativeReadHandshake(peers.initiator(), message2));
            assertArrayEquals(payload, nativeReadHandshake(peers.initiator(), message2));
            byte[] plaintext = randomBytes(10);
            assertArrayEquals(plaintext, nativeDecrypt(peers.responder(), nativeEncrypt(peers.initiator(), plaintext)));
        }
    }
}
