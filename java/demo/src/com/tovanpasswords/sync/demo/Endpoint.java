package com.tovanpasswords.sync.demo;

import com.tovanpasswords.sync.VornNoiseNative;
import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.Locale;
import java.util.function.Supplier;

/**
 * Endpoint is one side of the demo, run in its own JVM by {@link Demo}. It
 * owns one Noise session of the library and one TCP connection on the
 * loopback address: the library turns bytes into Noise messages and back,
 * and this class carries them, as an app's sync code would.
 *
 * <p>The conversation: the handshake (message 1 from the initiator, message 2
 * from the responder, each with a short payload), then N messages from the
 * initiator that the responder opens and sends back, a matched rekey of both
 * directions at that agreed point, N more round trips, and the close.
 */
public final class Endpoint {
    /** Per-message lines are printed up to this many messages per phase. */
    private static final int DETAIL_LIMIT = 5;

    private final Options options;
    private final String prefix;
    private final SecureRandom random = new SecureRandom();

    private Endpoint(Options options) {
        this.options = options;
        this.prefix = "[" + options.role.label() + "] ";
    }

    /**
     * main runs one endpoint. Exits 0 after a complete conversation; on any
     * failure prints one line to standard error and exits 1, or 2 for a bad
     * command line.
     */
    public static void main(String[] args) {
        String prefix = "[endpoint] ";
        try {
            Options options = Options.parse(args, true);
            if (options.help) {
                System.out.println("usage: Endpoint --role initiator|responder --keys DIR [--port P]"
                        + " [--pattern KK|NK] [--messages N] [--size BYTES] [--corrupt K]");
                return;
            }
            prefix = "[" + options.role.label() + "] ";
            new Endpoint(options).run();
        } catch (DemoFailure failure) {
            System.err.println(prefix + "error: " + failure.getMessage());
            System.exit(failure.exitStatus());
        } catch (UnsatisfiedLinkError e) {
            System.err.println(prefix + "error: cannot load the native library vornnoise: " + e.getMessage());
            System.exit(DemoFailure.FAILED);
        } catch (RuntimeException | Error e) {
            System.err.println(prefix + "error: unexpected " + e);
            System.exit(DemoFailure.FAILED);
        }
    }

    private void run() throws DemoFailure {
        long started = System.nanoTime();
        long handle = createSession();
        say(options.pattern.protocolName + " " + options.role.label() + ", session handle " + handle);
        Timings timings = new Timings();
        boolean initiator = options.role == Options.Role.INITIATOR;
        try (FrameChannel channel = initiator ? connect() : accept()) {
            timings.handshake = time(() -> {
                if (initiator) initiatorHandshake(channel, handle);
                else responderHandshake(channel, handle);
            });
            printHash(handle);
            timings.before = time(() -> roundTrips(channel, handle, 1));
            timings.rekey = time(() -> rekey(handle));
            timings.after = time(() -> roundTrips(channel, handle, 2));
            // The initiator closes first; the responder sees that as the end.
            if (!initiator) channel.awaitEnd();
        } finally {
            VornNoiseNative.nativeClose(handle);
        }
        say("closed the session and the connection");
        say(String.format(Locale.ROOT, "done: handshake %s, %d round trips %s, rekey %s, %d round trips %s, whole run %s",
                ms(timings.handshake), options.messages, ms(timings.before), ms(timings.rekey),
                options.messages, ms(timings.after), ms(System.nanoTime() - started)));
    }

    /**
     * createSession builds this side's session from the key files the
     * launcher wrote, and wipes the private key copy as soon as the library
     * has taken its own.
     */
    private long createSession() throws DemoFailure {
        boolean initiator = options.role == Options.Role.INITIATOR;
        if (options.pattern == Options.Pattern.NK && initiator) {
            byte[] responderPublic = StaticKeys.readPublic(options.keyFolder, "responder");
            return noise("creating the session", () -> VornNoiseNative.nativeCreateNkInitiator(responderPublic));
        }
        StaticKeys.Pair local = StaticKeys.readPair(options.keyFolder, options.role.label());
        try {
            if (options.pattern == Options.Pattern.NK) {
                return noise("creating the session",
                        () -> VornNoiseNative.nativeCreateNkResponder(local.privateKey(), local.publicKey()));
            }
            byte[] remote = StaticKeys.readPublic(options.keyFolder, initiator ? "responder" : "initiator");
            return noise("creating the session", () -> initiator
                    ? VornNoiseNative.nativeCreateKkInitiator(local.privateKey(), local.publicKey(), remote)
                    : VornNoiseNative.nativeCreateKkResponder(local.privateKey(), local.publicKey(), remote));
        } finally {
            Arrays.fill(local.privateKey(), (byte) 0);
        }
    }

    private FrameChannel connect() throws DemoFailure {
        InetAddress loopback = InetAddress.getLoopbackAddress();
        try {
            FrameChannel channel = new FrameChannel(new Socket(loopback, options.port));
            say("connected to " + loopback.getHostAddress() + ":" + options.port);
            return channel;
        } catch (IOException e) {
            throw DemoFailure.failed("cannot connect to " + loopback.getHostAddress() + ":" + options.port
                    + ": " + e.getMessage());
        }
    }

    private FrameChannel accept() throws DemoFailure {
        InetAddress loopback = InetAddress.getLoopbackAddress();
        try (ServerSocket server = new ServerSocket(options.port, 1, loopback)) {
            server.setSoTimeout(FrameChannel.SILENCE_LIMIT_MILLIS);
            // The launcher starts the initiator once it has read this line.
            say("listening on " + loopback.getHostAddress() + ":" + server.getLocalPort());
            Socket socket = server.accept();
            say("accepted a connection from " + socket.getInetAddress().getHostAddress() + ":" + socket.getPort());
            return new FrameChannel(socket);
        } catch (SocketTimeoutException e) {
            throw DemoFailure.failed("no initiator connected within " + FrameChannel.SILENCE_LIMIT_MILLIS / 1000 + " s");
        } catch (IOException e) {
            throw DemoFailure.failed("cannot listen on " + loopback.getHostAddress() + ":" + options.port
                    + ": " + e.getMessage());
        }
    }

    private void initiatorHandshake(FrameChannel channel, long handle) throws DemoFailure {
        byte[] payload = greeting();
        byte[] message1 = noise("writing handshake message 1", () -> VornNoiseNative.nativeWriteHandshake(handle, payload));
        channel.send(message1, "handshake message 1");
        say("handshake message 1 sent: " + message1.length + " bytes, " + payload.length + " of them payload");
        byte[] message2 = channel.receive("handshake message 2");
        byte[] received = noise("handshake message 2 from the peer",
                () -> VornNoiseNative.nativeReadHandshake(handle, message2));
        say("handshake message 2 read: " + message2.length + " bytes, payload \"" + text(received) + "\"");
    }

    private void responderHandshake(FrameChannel channel, long handle) throws DemoFailure {
        byte[] message1 = channel.receive("handshake message 1");
        byte[] received = noise("handshake message 1 from the peer",
                () -> VornNoiseNative.nativeReadHandshake(handle, message1));
        say("handshake message 1 read: " + message1.length + " bytes, payload \"" + text(received) + "\"");
        byte[] payload = greeting();
        byte[] message2 = noise("writing handshake message 2", () -> VornNoiseNative.nativeWriteHandshake(handle, payload));
        channel.send(message2, "handshake message 2");
        say("handshake message 2 sent: " + message2.length + " bytes, " + payload.length + " of them payload");
    }

    private void printHash(long handle) throws DemoFailure {
        byte[] hash = noise("reading the handshake hash", () -> VornNoiseNative.nativeHandshakeHash(handle));
        say("handshake hash " + HexFormat.of().formatHex(hash));
    }

    private void roundTrips(FrameChannel channel, long handle, int phase) throws DemoFailure {
        if (options.role == Options.Role.INITIATOR) initiatorRoundTrips(channel, handle, phase);
        else responderRoundTrips(channel, handle, phase);
    }

    /**
     * initiatorRoundTrips sends this phase's messages, each with fresh random
     * content, and checks that each echo opens to the same bytes.
     */
    private void initiatorRoundTrips(FrameChannel channel, long handle, int phase) throws DemoFailure {
        for (int i = 1; i <= options.messages; i++) {
            int number = (phase - 1) * options.messages + i;
            byte[] plaintext = new byte[options.size];
            random.nextBytes(plaintext);
            byte[] ciphertext = noise("encrypting message " + number, () -> VornNoiseNative.nativeEncrypt(handle, plaintext));
            if (number == options.corrupt) {
                ciphertext[0] ^= 0x01;
                say("message " + number + ": one bit flipped on the wire (--corrupt " + number + ")");
            }
            channel.send(ciphertext, "message " + number);
            byte[] reply = channel.receive("reply " + number);
            byte[] echoed = noise("reply " + number + " from the peer", () -> VornNoiseNative.nativeDecrypt(handle, reply));
            if (!Arrays.equals(echoed, plaintext)) {
                throw DemoFailure.failed("reply " + number + " does not hold the bytes of message " + number);
            }
            if (options.messages <= DETAIL_LIMIT) {
                say("message " + number + ": sent " + plaintext.length + " bytes in a Noise message of "
                        + ciphertext.length + " bytes; the echo opened to the same bytes");
            }
        }
    }

    /** responderRoundTrips opens this phase's messages and sends each one back. */
    private void responderRoundTrips(FrameChannel channel, long handle, int phase) throws DemoFailure {
        for (int i = 1; i <= options.messages; i++) {
            int number = (phase - 1) * options.messages + i;
            byte[] ciphertext = channel.receive("message " + number);
            byte[] plaintext = noise("message " + number + " from the peer",
                    () -> VornNoiseNative.nativeDecrypt(handle, ciphertext));
            byte[] reply = noise("encrypting reply " + number, () -> VornNoiseNative.nativeEncrypt(handle, plaintext));
            channel.send(reply, "reply " + number);
            if (options.messages <= DETAIL_LIMIT) {
                say("message " + number + ": opened " + plaintext.length + " bytes and sent them back");
            }
        }
    }

    /**
     * rekey renews both directions' keys. Nothing on the wire marks a rekey:
     * both sides do it at the same agreed point, after the first phase's last
     * reply and before the second phase's first message, so each side's
     * outgoing rekey meets the other side's incoming one.
     */
    private void rekey(long handle) throws DemoFailure {
        noise("rekeying the outgoing direction", () -> {
            VornNoiseNative.nativeRekeyOutgoing(handle);
            return null;
        });
        noise("rekeying the incoming direction", () -> {
            VornNoiseNative.nativeRekeyIncoming(handle);
            return null;
        });
        say("rekeyed both directions after message " + options.messages + "; the nonces carry on");
    }

    private byte[] greeting() {
        return ("hello from the " + options.pattern + " " + options.role.label()).getBytes(StandardCharsets.US_ASCII);
    }

    private void say(String line) {
        System.out.println(prefix + line);
    }

    /**
     * noise runs one library call. The library reports every failure as an
     * IllegalStateException with a fixed one-line text; here it becomes the
     * endpoint's failure, prefixed with what was being done.
     */
    private static <T> T noise(String what, Supplier<T> call) throws DemoFailure {
        try {
            return call.get();
        } catch (IllegalStateException e) {
            throw DemoFailure.failed(what + " refused: " + e.getMessage());
        }
    }

    private interface Step {
        void run() throws DemoFailure;
    }

    private static long time(Step step) throws DemoFailure {
        long start = System.nanoTime();
        step.run();
        return System.nanoTime() - start;
    }

    private static final class Timings {
        long handshake;
        long before;
        long rekey;
        long after;
    }

    private static String ms(long nanos) {
        return String.format(Locale.ROOT, "%.3f ms", nanos / 1e6);
    }

    private static String text(byte[] payload) {
        return new String(payload, StandardCharsets.US_ASCII);
    }
}
