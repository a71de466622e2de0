package com.tovanpasswords.sync.demo;

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.EOFException;
import java.io.IOException;
import java.net.Socket;
import java.net.SocketTimeoutException;

/**
 * FrameChannel carries whole Noise messages over a TCP stream. TCP delivers
 * bytes, not messages, so each message travels behind a 2-byte big-endian
 * length, the framing the Noise Protocol Framework recommends; 65535, the
 * largest Noise message, is also the largest length two bytes can hold.
 * Failures come back as DemoFailure lines that say what was being waited for.
 */
final class FrameChannel implements AutoCloseable {
    static final int MAX_FRAME = 65535;
    /** How long a peer may stay silent before the wait counts as a failure. */
    static final int SILENCE_LIMIT_MILLIS = 30_000;

    private final Socket socket;
    private final DataInputStream in;
    private final DataOutputStream out;

    FrameChannel(Socket socket) throws IOException {
        this.socket = socket;
        socket.setTcpNoDelay(true);
        socket.setSoTimeout(SILENCE_LIMIT_MILLIS);
        in = new DataInputStream(new BufferedInputStream(socket.getInputStream()));
        out = new DataOutputStream(new BufferedOutputStream(socket.getOutputStream()));
    }

    /**
     * send writes one message behind its length prefix and flushes it. Throws
     * a DemoFailure naming {@code what} when the connection is gone.
     */
    void send(byte[] message, String what) throws DemoFailure {
        if (message.length > MAX_FRAME) throw new IllegalArgumentException("a Noise message never exceeds 65535 bytes");
        try {
            out.writeShort(message.length);
            out.write(message);
            out.flush();
        } catch (IOException e) {
            throw DemoFailure.failed("connection lost while sending " + what + ": " + e.getMessage());
        }
    }

    /**
     * receive reads the next whole message. Throws a DemoFailure naming
     * {@code what} when the peer closes the connection, stops halfway through
     * a frame, stays silent too long, or the connection breaks.
     */
    byte[] receive(String what) throws DemoFailure {
        try {
            int first = in.read();
            if (first < 0) throw DemoFailure.failed("peer closed the connection before " + what);
            byte[] message = new byte[(first << 8) | in.readUnsignedByte()];
            in.readFully(message);
            return message;
        } catch (EOFException e) {
            throw DemoFailure.failed("peer closed the connection in the middle of " + what);
        } catch (SocketTimeoutException e) {
            throw DemoFailure.failed("peer sent nothing for " + SILENCE_LIMIT_MILLIS / 1000 + " s while waiting for " + what);
        } catch (IOException e) {
            throw DemoFailure.failed("connection lost while waiting for " + what + ": " + e.getMessage());
        }
    }

    /**
     * awaitEnd waits for the peer to close its side after the last message.
     * Throws a DemoFailure if another frame arrives instead or the wait fails.
     */
    void awaitEnd() throws DemoFailure {
        try {
            if (in.read() >= 0) throw DemoFailure.failed("the peer sent more than the agreed messages");
        } catch (IOException e) {
            throw DemoFailure.failed("connection lost while waiting for the peer to close: " + e.getMessage());
        }
    }

    @Override
    public void close() {
        try {
            socket.close();
        } catch (IOException e) {
            // Nothing is left to deliver on a socket that is being closed.
        }
    }
}
