package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

/**
 * The handle counter as a fresh process sees it. This class runs in a JVM of
 * its own (one CTest test per class) and must stay the only one that creates
 * sessions there, which is why it holds a single test.
 */
class HandleSequenceTest {
    @Test
    void handlesStartAtOneAndFailedCreationsUseNoNumber() {
        KeyPair responder = KeyPair.generate();
        KeyPair other = KeyPair.generate();

        assertEquals(1, nativeCreateNkInitiator(responder.publicKey()));
        assertEquals(2, nativeCreateNkResponder(responder.privateKey(), responder.publicKey()));

        // A failure in conversion, in the key checks, and in the pair match.
        expectFailure("Null pointer in responder public key", () -> nativeCreateNkInitiator(null));
        expectFailure("responder public key must be 32 bytes", () -> nativeCreateNkInitiator(new byte[31]));
        expectFailure("local public key does not match local private key",
                () -> nativeCreateNkResponder(responder.privateKey(), other.publicKey()));
        assertEquals(3, nativeCreateNkInitiator(responder.publicKey()));

        // A closed handle's number is never issued again.
        nativeClose(3);
        assertEquals(4, nativeCreateNkInitiator(responder.publicKey()));
    }
}
