package com.tovanpasswords.sync;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * NoisePeer is one python3-dissononce session running in its own process:
 * tests/interop/noise_peer.py, spoken to over its line protocol on standard
 * input and output. Every wait for an answer is bounded, so a stuck or
 * crashed peer fails the test with its standard error instead of hanging it,
 * and {@link #close} kills the process whatever happened before.
 */
final class NoisePeer implements AutoCloseable {
    /** The script and interpreter come from the test driver (CTest). */
    static final String PEER_PROPERTY = "vorn.interop.peer";
    static final String PYTHON_PROPERTY = "vorn.interop.python";

    private static final long ANSWER_TIMEOUT_SECONDS = 30;
    private static final HexFormat HEX = HexFormat.of();

    private final String name;
    private final Process process;
    private final Writer commands;
    /** Lines of standard output; an empty Optional marks its end. */
    private final BlockingQueue<Optional<String>> answers = new LinkedBlockingQueue<>();
    private final StringBuffer errors = new StringBuffer();
    private final Thread errorReader;
    private final String ready;

    /**
     * start launches a peer for the pattern ("KK" or "NK") and role
     * ("initiator" or "responder") with a fresh random static key of its own,
     * told the remote static public key when it is not null, and waits for its
     * READY line. Fails the test when the script is not configured, the
     * process cannot start, or it ends or stalls before READY.
     */
    static NoisePeer start(String pattern, String role, byte[] remotePublicKey) throws IOException {
        String script = System.getProperty(PEER_PROPERTY);
        if (script == null) {
            fail("System property " + PEER_PROPERTY + " is not set; CTest passes it, or give"
                    + " -D" + PEER_PROPERTY + "=<source>/tests/interop/noise_peer.py");
        }
        List<String> command = new ArrayList<>(List.of(
                System.getProperty(PYTHON_PROPERTY, "/usr/bin/python3"), script,
                "--pattern", pattern, "--role", role, "--static", "-"));
        if (remotePublicKey != null) {
            command.addAll(List.of("--remote", HEX.formatHex(remotePublicKey)));
        }
        return new NoisePeer("dissononce " + pattern + " " + role, command);
    }

    private NoisePeer(String name, List<String> command) throws IOException {
        this.name = name;
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().put("PYTHONDONTWRITEBYTECODE", "1");
        process = builder.start();
        commands = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.US_ASCII);
        daemon(name + " stdout", () -> {
            try (BufferedReader out = reader(process.getInputStream())) {
                for (String line; (line = out.readLine()) != null; ) {
                    answers.add(Optional.of(line));
                }
            } finally {
                answers.add(Optional.empty());
            }
        });
        errorReader = daemon(name + " stderr", () -> {
            try (BufferedReader err = reader(process.getErrorStream())) {
                for (String line; (line = err.readLine()) != null; ) {
                    errors.append(line).append('\n');
                }
            }
        });
        try {
            String line = nextLine("its start");
            if (!line.startsWith("READY ")) {
                fail(name + " started with \"" + line + "\" instead of READY");
            }
            ready = line.substring("READY ".length());
        } catch (Throwable failure) {
            close();
            throw failure;
        }
    }

    private interface LineSource {
        void run() throws IOException;
    }

    private static Thread daemon(String name, LineSource body) {
        Thread thread = new Thread(() -> {
            try {
                body.run();
            } catch (IOException closed) {
                // The process went away; the waiting side reports that.
            }
        }, name);
        thread.setDaemon(true);
        thread.start();
        return thread;
    }

    private static BufferedReader reader(InputStream stream) {
        return new BufferedReader(new InputStreamReader(stream, StandardCharsets.US_ASCII));
    }

    /**
     * staticPublicKey returns the 32-byte static public key the peer made for
     * itself, or null when its role has none (an NK initiator).
     */
    byte[] staticPublicKey() {
        return ready.equals("-") ? null : HEX.parseHex(ready);
    }

    String name() {
        return name;
    }

    /**
     * ok sends a command with a byte-string argument (null for none) and
     * returns the bytes of its OK answer. Fails the test on an ERR answer.
     */
    byte[] ok(String command, byte[] argument) {
        String answer = answer(command, argument);
        if (answer.equals("OK")) {
            return new byte[0];
        }
        if (!answer.startsWith("OK ")) {
            fail(name + " answered " + command + " with \"" + answer + "\"");
        }
        return HEX.parseHex(answer.substring("OK ".length()));
    }

    /**
     * refusal sends a command that must be refused and returns the text of
     * its ERR answer. Fails the test when the peer accepts it.
     */
    String refusal(String command, byte[] argument) {
        String answer = answer(command, argument);
        if (!answer.startsWith("ERR ")) {
            fail(name + " accepted a " + command + " it must refuse: \"" + answer + "\"");
        }
        return answer.substring("ERR ".length());
    }

    /**
     * quit asks the peer to end and checks that it confirms and exits with
     * status 0.
     */
    void quit() throws InterruptedException {
        assertEquals("OK", answer("QUIT", null), name + " QUIT");
        if (!process.waitFor(ANSWER_TIMEOUT_SECONDS, TimeUnit.SECONDS)) {
            fail(name + " did not exit after QUIT");
        }
        assertEquals(0, process.exitValue(), name + " exit status");
    }

    private String answer(String command, byte[] argument) {
        String line = argument == null || argument.length == 0
                ? command : command + " " + HEX.formatHex(argument);
        try {
            commands.write(line + "\n");
            commands.flush();
        } catch (IOException broken) {
            fail(name + " no longer takes commands (" + broken.getMessage() + ")" + diagnosis());
        }
        return nextLine(command);
    }

    private String nextLine(String awaited) {
        Optional<String> line;
        try {
            line = answers.poll(ANSWER_TIMEOUT_SECONDS, TimeUnit.SECONDS);
        } catch (InterruptedException interrupted) {
            Thread.currentThread().interrupt();
            throw new AssertionError(name + " interrupted while waiting for " + awaited, interrupted);
        }
        if (line == null) {
            fail(name + " gave no answer to " + awaited + " within " + ANSWER_TIMEOUT_SECONDS + " s"
                    + diagnosis());
        }
        if (line.isEmpty()) {
            answers.add(line); // later waits see the end too
            fail(name + " ended before answering " + awaited + diagnosis());
        }
        return line.get();
    }

    /** diagnosis: the exit status and standard error, for failure messages. */
    private String diagnosis() {
        StringBuilder text = new StringBuilder();
        try {
            if (process.waitFor(2, TimeUnit.SECONDS)) {
                text.append("; exit status ").append(process.exitValue());
                if (process.exitValue() == 1) { // Python's status for an uncaught error such as a failed import
                    text.append("; the peer needs python3-dissononce, which scripts/deps.sh installs");
                }
                errorReader.join(2000);
            }
        } catch (InterruptedException interrupted) {
            Thread.currentThread().interrupt();
        }
        if (errors.length() > 0) {
            text.append(". Its standard error:\n").append(errors);
        }
        return text.toString();
    }

    /** close kills the process if it is still running; it never throws. */
    @Override
    public void close() {
        process.destroyForcibly();
        try {
            process.waitFor(ANSWER_TIMEOUT_SECONDS, TimeUnit.SECONDS);
        } catch (InterruptedException interrupted) {
            Thread.currentThread().interrupt();
        }
    }
}
