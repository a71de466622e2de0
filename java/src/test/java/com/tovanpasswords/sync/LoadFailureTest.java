package com.tovanpasswords.sync;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.File;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * What an app sees when the library cannot be loaded, as docs/integration.md
 * tells it to catch it: in a JVM of its own whose library path holds no
 * library, the first use of VornNoiseNative throws the UnsatisfiedLinkError
 * of its static initialiser, and every later use NoClassDefFoundError, whose
 * cause, an ExceptionInInitializerError, names that UnsatisfiedLinkError.
 */
class LoadFailureTest {
    private static final int USES = 3;

    /**
     * The child JVM: uses the class USES times and prints what each use threw,
     * one line each, with the class and message of every throwable of its
     * cause chain, separated by " <- ".
     */
    public static void main(String[] args) {
        for (int use = 0; use < USES; use++) {
            try {
                VornNoiseNative.nativeClose(0);
                System.out.println("loaded");
            } catch (Throwable thrown) {
                StringBuilder chain = new StringBuilder();
                for (Throwable link = thrown; link != null; link = link.getCause()) {
                    chain.append(chain.length() > 0 ? " <- " : "").append(link);
                }
                System.out.println(chain);
            }
        }
    }

    private static String classPathOf(Class<?>... classes) throws URISyntaxException {
        StringBuilder path = new StringBuilder();
        for (Class<?> type : classes) {
            if (path.length() > 0) {
                path.append(File.pathSeparator);
            }
            path.append(Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI()));
        }
        return path.toString();
    }

    @Test
    void aMissingLibraryFailsTheFirstUseWithUnsatisfiedLinkErrorAndEveryLaterOneWithNoClassDefFoundErrorCausedByIt(
            @TempDir Path noLibrary) throws Exception {
        Process child = new ProcessBuilder(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Djava.library.path=" + noLibrary,
                "-cp", classPathOf(LoadFailureTest.class, VornNoiseNative.class),
                LoadFailureTest.class.getName())
                .redirectErrorStream(true)
                .start();
        String output = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, child.waitFor(), output);
        String linkError = "java.lang.UnsatisfiedLinkError: no vornnoise in java.library.path: " + noLibrary;
        String later = "java.lang.NoClassDefFoundError: Could not initialize class " + VornNoiseNative.class.getName()
                + " <- java.lang.ExceptionInInitializerError: Exception " + linkError + " [in thread \"main\"]";
        assertEquals(List.of(linkError, later, later), output.lines().toList(), output);
    }
}
