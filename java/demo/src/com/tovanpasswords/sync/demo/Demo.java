package com.tovanpasswords.sync.demo;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.UncheckedIOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.GeneralSecurityException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * Demo is the launcher: it makes fresh X25519 static keys, writes them to a
 * private temporary folder, starts the responder and then the initiator as
 * two separate JVM processes ({@link Endpoint}), relays their output, and
 * checks at the end that both exited cleanly and reported the same handshake
 * hash. Neither process learns anything from the other except through the
 * TCP connection and the public key files.
 */
public final class Demo {
    private static final String PREFIX = "[demo] ";
    private static final Pattern LISTENING = Pattern.compile("^\\[responder\\] listening on [^:]+:(\\d+)$");
    private static final Pattern HASH = Pattern.compile("^\\[(?:initiator|responder)\\] handshake hash ([0-9a-f]{64})$");
    private static final long START_LIMIT_SECONDS = 30;

    private Demo() {}

    /**
     * main runs the whole demo. Exits 0 when both endpoints completed and
     * agree on the handshake hash, 1 when the run failed, 2 for a bad command
     * line; every failure is one line, never a stack trace.
     */
    public static void main(String[] args) {
        try {
            run(args);
        } catch (DemoFailure failure) {
            String hint = failure.exitStatus() == DemoFailure.USAGE ? " (--help lists the options)" : "";
            System.err.println(PREFIX + "error: " + failure.getMessage() + hint);
            System.exit(failure.exitStatus());
        } catch (RuntimeException | Error e) {
            System.err.println(PREFIX + "error: unexpected " + e);
            System.exit(DemoFailure.FAILED);
        }
    }

    private static void run(String[] args) throws DemoFailure {
        Options options = Options.parse(args, false);
        if (options.help) {
            System.out.println(Options.HELP);
            return;
        }
        long started = System.nanoTime();
        Path keys = keyFolder();
        List<Child> children = new CopyOnWriteArrayList<>();
        // A hook rather than a finally block, so that an interrupted run
        // (Ctrl-C) also stops the endpoints and removes the private keys.
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            children.forEach(Child::stop);
            deleteFolder(keys);
        }));
        writeKeys(options, keys);
        say(options.pattern.protocolName + ", " + options.messages + " messages of " + options.size
                + " bytes each way before and after a rekey; static keys in " + keys);
        Child responder = Child.start(Options.Role.RESPONDER, options, keys, 0);
        children.add(responder);
        int port = responder.awaitPort();
        Child initiator = Child.start(Options.Role.INITIATOR, options, keys, port);
        children.add(initiator);
        int initiatorStatus = initiator.awaitExit();
        int responderStatus = responder.awaitExit();
        if (initiatorStatus != 0 || responderStatus != 0) {
            throw DemoFailure.failed("the run failed: initiator exited with " + initiatorStatus
                    + ", responder with " + responderStatus);
        }
        String hash = initiator.hash();
        if (hash == null || !hash.equals(responder.hash())) {
            throw DemoFailure.failed("the two processes did not report the same handshake hash");
        }
        say(String.format(Locale.ROOT, "both processes completed and report handshake hash %s; %.1f ms in all",
                hash, (System.nanoTime() - started) / 1e6));
    }

    private static Path keyFolder() throws DemoFailure {
        try {
            return Files.createTempDirectory("vorn-demo-",
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (IOException e) {
            throw DemoFailure.failed("cannot create a temporary folder for the keys: " + e.getMessage());
        }
    }

    /**
     * writeKeys gives the responder a static key pair, and the initiator one
     * too for KK. Each process reads its own pair and the peer's public key.
     */
    private static void writeKeys(Options options, Path folder) throws DemoFailure {
        List<Options.Role> owners = options.pattern == Options.Pattern.KK
                ? List.of(Options.Role.INITIATOR, Options.Role.RESPONDER)
                : List.of(Options.Role.RESPONDER);
        for (Options.Role owner : owners) {
            StaticKeys.Pair pair;
            try {
                pair = StaticKeys.generate();
            } catch (GeneralSecurityException e) {
                throw DemoFailure.failed("cannot generate an X25519 key pair: " + e.getMessage());
            }
            try {
                StaticKeys.write(folder, owner.label(), pair);
            } catch (IOException e) {
                throw DemoFailure.failed("cannot write the key files: " + e.getMessage());
            } finally {
                Arrays.fill(pair.privateKey(), (byte) 0);
            }
        }
    }

    private static void deleteFolder(Path folder) {
        try (Stream<Path> paths = Files.walk(folder)) {
            paths.sorted(Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
        } catch (IOException | UncheckedIOException e) {
            System.err.println(PREFIX + "warning: could not delete " + folder + ": " + e.getMessage());
        }
    }

    private static void say(String line) {
        synchronized (System.out) {
            System.out.println(PREFIX + line);
        }
    }

    /**
     * Child is one endpoint process. Its standard output and error are
     * merged and relayed line by line; the relay also picks out the
     * responder's port and the reported handshake hash.
     */
    private static final class Child {
        private final Options.Role role;
        private final Process process;
        private final CompletableFuture<Integer> port = new CompletableFuture<>();
        private final Thread relay;
        private volatile String hash;

        private Child(Options.Role role, Process process) {
            this.role = role;
            this.process = process;
            this.relay = new Thread(this::relay, role.label() + "-relay");
            relay.start();
        }

        /**
         * start launches an endpoint with the same JVM, class path and JVM
         * options as this launcher (so -Djava.library.path and -Xcheck:jni
         * carry over).
         */
        static Child start(Options.Role role, Options options, Path keys, int port) throws DemoFailure {
            List<String> command = new ArrayList<>();
            command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
            command.addAll(ManagementFactory.getRuntimeMXBean().getInputArguments());
            command.addAll(List.of("-cp", System.getProperty("java.class.path"), Endpoint.class.getName()));
            command.addAll(options.endpointArguments(role, keys, port));
            try {
                Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
                // An endpoint reads nothing from its standard input.
                process.getOutputStream().close();
                return new Child(role, process);
            } catch (IOException e) {
                throw DemoFailure.failed("cannot start the " + role.label() + " process: " + e.getMessage());
            }
        }

        private void relay() {
            try (BufferedReader lines = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = lines.readLine()) != null; ) {
                    synchronized (System.out) {
                        System.out.println(line);
                    }
                    Matcher listening = LISTENING.matcher(line);
                    if (listening.matches()) port.complete(Integer.parseInt(listening.group(1)));
                    Matcher reported = HASH.matcher(line);
                    if (reported.matches()) hash = reported.group(1);
                }
            } catch (IOException e) {
                // The process is gone; its exit status tells the rest.
            } finally {
                port.complete(0);
            }
        }

        /** awaitPort gives the port the responder listens on, or throws if it never says. */
        int awaitPort() throws DemoFailure {
            try {
                int value = port.get(START_LIMIT_SECONDS, TimeUnit.SECONDS);
                if (value == 0) throw DemoFailure.failed("the responder exited before it was listening");
                return value;
            } catch (TimeoutException e) {
                throw DemoFailure.failed("the responder was not listening after " + START_LIMIT_SECONDS + " s");
            } catch (ExecutionException e) {
                throw DemoFailure.failed("lost the responder's output: " + e.getCause());
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw DemoFailure.failed("interrupted while waiting for the responder");
            }
        }

        /** awaitExit waits for the process and its relayed output, and gives its exit status. */
        int awaitExit() throws DemoFailure {
            try {
                int status = process.waitFor();
                relay.join();
                return status;
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw DemoFailure.failed("interrupted while waiting for the " + role.label());
            }
        }

        String hash() {
            return hash;
        }

        void stop() {
            if (process.isAlive()) process.destroyForcibly();
        }
    }
}
