package com.tovanpasswords.sync.hostjar;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.tovanpasswords.sync.VornNoiseNative;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Collections;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;

/**
 * An app's JVM unit test, as docs/integration.md tells an app to run one:
 * VornNoiseNative from the archive's classes.jar, and libvornnoise.so from
 * the linux-x86_64 jar, extracted into the folder that java.library.path
 * names. Java 8, as an app's tests may be.
 */
class HostLibraryTest {
    // RFC 7748's X25519 key pairs of Alice (the initiator) and Bob.
    private static final byte[] ALICE_PRIVATE = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    private static final byte[] ALICE_PUBLIC = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    private static final byte[] BOB_PRIVATE = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    private static final byte[] BOB_PUBLIC = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

    private static byte[] hex(String text) {
        byte[] bytes = new byte[text.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }

    @Test
    void theLibraryLoadedIsTheOneInTheFolderOfJavaLibraryPath() throws IOException {
        VornNoiseNative.nativeClose(0);
        File expected = new File(System.getProperty("java.library.path"), "libvornnoise.so").getCanonicalFile();
        List<String> mapped = Files.readAllLines(Paths.get("/proc/self/maps"), StandardCharsets.US_ASCII).stream()
                .filter(line -> line.endsWith("/libvornnoise.so"))
                .map(line -> line.substring(line.indexOf('/')))
                .distinct()
                .collect(Collectors.toList());
        assertEquals(Collections.singletonList(expected.getPath()), mapped);
    }

    @Test
    void aKkHandshakeAndATransportRoundTrip() {
        long alice = VornNoiseNative.nativeCreateKkInitiator(ALICE_PRIVATE, ALICE_PUBLIC, BOB_PUBLIC);
        long bob = VornNoiseNative.nativeCreateKkResponder(BOB_PRIVATE, BOB_PUBLIC, ALICE_PUBLIC);
        try {
            byte[] hello = "hello".getBytes(StandardCharsets.UTF_8);
            byte[] message1 = VornNoiseNative.nativeWriteHandshake(alice, hello);
            assertArrayEquals(hello, VornNoiseNative.nativeReadHandshake(bob, message1));
            byte[] message2 = VornNoiseNative.nativeWriteHandshake(bob, new byte[0]);
            assertEquals(0, VornNoiseNative.nativeReadHandshake(alice, message2).length);
            byte[] hash = VornNoiseNative.nativeHandshakeHash(alice);
            assertEquals(32, hash.length);
            assertArrayEquals(hash, VornNoiseNative.nativeHandshakeHash(bob));

            byte[] request = "sync request".getBytes(StandardCharsets.UTF_8);
            byte[] sealed = VornNoiseNative.nativeEncrypt(alice, request);
            assertEquals(request.length + 16, sealed.length);
            assertArrayEquals(request, VornNoiseNative.nativeDecrypt(bob, sealed));
            byte[] reply = "sync reply".getBytes(StandardCharsets.UTF_8);
            assertArrayEquals(reply, VornNoiseNative.nativeDecrypt(alice, VornNoiseNative.nativeEncrypt(bob, reply)));
        } finally {
            VornNoiseNative.nativeClose(alice);
            VornNoiseNative.nativeClose(bob);
        }
    }
}
