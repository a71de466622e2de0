package com.tovanpasswords.sync;

/**
 * VornNoiseNative is the app's only way into the vornnoise library: Noise
 * channels ("Noise_KK_25519_ChaChaPoly_BLAKE2s" and
 * "Noise_NK_25519_ChaChaPoly_BLAKE2s", prologue "tovan-sync-v1") held in a
 * process-wide registry under opaque handles.
 *
 * <p>Keys are 32-byte X25519 values. Every failure is thrown as an
 * {@link IllegalStateException} whose message is the library's fixed text, for
 * example "Noise session handle is invalid or closed"; nothing is remembered
 * about a failure. The library sends nothing itself: the caller carries every
 * handshake and transport message to the peer, in order. Every method may be
 * called from any thread.
 *
 * <p>Each method's {@code @throws} lists the texts it can throw. Besides
 * those, a method that returns an array throws "Null pointer in NewByteArray
 * result" if the virtual machine gives no array and raises nothing (not
 * expected in practice), and an error the virtual machine raises while arrays
 * are copied, such as an {@link OutOfMemoryError}, reaches the caller
 * unchanged.
 */
public final class VornNoiseNative {
    static {
        System.loadLibrary("vornnoise");
    }

    private VornNoiseNative() {}

    /**
     * nativeCreateKkInitiator creates a KK initiator from its own static key
     * pair and the responder's static public key, and returns its new handle
     * (1 or more). Throws when a key is not 32 bytes or the public key is not
     * that of the private key; no handle is used up then.
     *
     * @param localPrivateKey this side's static X25519 private key, 32 bytes
     * @param localPublicKey the public key of {@code localPrivateKey}, 32 bytes
     * @param responderPublicKey the responder's static public key, 32 bytes
     * @return the new session's handle, 1 or more
     * @throws IllegalStateException "Null pointer in " and the key's name for a
     *     null key ("local private key", "local public key", "responder public
     *     key"); that name and " must be 32 bytes" for a key of another length;
     *     "local public key does not match local private key"
     */
    public static native long nativeCreateKkInitiator(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] responderPublicKey);

    /**
     * nativeCreateKkInitiatorForTest is {@link #nativeCreateKkInitiator} with a
     * fixed ephemeral private key, so the handshake is reproducible byte for
     * byte. Throws as the plain variant does, and when the ephemeral key is not
     * 32 bytes.
     *
     * @param localPrivateKey this side's static X25519 private key, 32 bytes
     * @param localPublicKey the public key of {@code localPrivateKey}, 32 bytes
     * @param responderPublicKey the responder's static public key, 32 bytes
     * @param initiatorEphemeralPrivateKey the ephemeral private key message 1
     *     uses, 32 bytes; for tests only, never a production key
     * @return the new session's handle, 1 or more
     * @throws IllegalStateException as {@link #nativeCreateKkInitiator} does,
     *     and "Null pointer in initiator ephemeral private key" or "initiator
     *     ephemeral private key must be 32 bytes"
     */
    public static native long nativeCreateKkInitiatorForTest(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] responderPublicKey,
            byte[] initiatorEphemeralPrivateKey);

    /**
     * nativeCreateKkResponder creates a KK responder from its own static key
     * pair and the initiator's static public key, and returns its new handle.
     * Throws as {@link #nativeCreateKkInitiator} does.
     *
     * @param localPrivateKey this side's static X25519 private key, 32 bytes
     * @param localPublicKey the public key of {@code localPrivateKey}, 32 bytes
     * @param initiatorPublicKey the initiator's static public key, 32 bytes
     * @return the new session's handle, 1 or more
     * @throws IllegalStateException "Null pointer in " and the key's name for a
     *     null key ("local private key", "local public key", "initiator public
     *     key"); that name and " must be 32 bytes" for a key of another length;
     *     "local public key does not match local private key"
     */
    public static native long nativeCreateKkResponder(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] initiatorPublicKey);

    /**
     * nativeCreateKkResponderForTest is {@link #nativeCreateKkResponder} with a
     * fixed ephemeral private key. Throws as the plain variant does, and when
     * the ephemeral key is not 32 bytes.
     *
     * @param localPrivateKey this side's static X25519 private key, 32 bytes
     * @param localPublicKey the public key of {@code localPrivateKey}, 32 bytes
     * @param initiatorPublicKey the initiator's static public key, 32 bytes
     * @param responderEphemeralPrivateKey the ephemeral private key message 2
     *     uses, 32 bytes; for tests only, never a production key
     * @return the new session's handle, 1 or more
     * @throws IllegalStateException as {@link #nativeCreateKkResponder} does,
     *     and "Null pointer in responder ephemeral private key" or "responder
     *     ephemeral private key must be 32 bytes"
     */
    public static native long nativeCreateKkResponderForTest(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] initiatorPublicKey,
            byte[] responderEphemeralPrivateKey);

    /**
     * nativeCreateNkInitiator creates an NK initiator, which has no static key
     * of its own, from the responder's static public key and returns its new
     * handle. Throws when the key is not 32 bytes.
     *
     * @param responderPublicKey the responder's static public key, 32 bytes
     * @return the new session's handle, 1 or more
     * @throws IllegalStateException "Null pointer in responder public key";
     *     "responder public key must be 32 bytes"
     */
    public static native long nativeCreateNkInitiator(byte[] responderPublicKey);

    /**
     * nativeCreateNkInitiatorForTest is {@link #nativeCreateNkInitiator} with a
     * fixed ephemeral private key. Throws as the plain variant does, and when
     * the ephemeral key is not 32 bytes.
     *
     * @param responderPublicKey the responder's static public key, 32 bytes
     * @param initiatorEphemeralPrivateKey the ephemeral private key message 1
     *     uses, 32 bytes; for tests only, never a production key
     * @return the new session's handle, 1 or more
     * @throws IllegalStateException as {@link #nativeCreateNkInitiator} does,
     *     and "Null pointer in initiator ephemeral private key" or "initiator
     *     ephemeral private key must be 32 bytes"
     */
    public static native long nativeCreateNkInitiatorForTest(
            byte[] responderPublicKey, byte[] initiatorEphemeralPrivateKey);

    /**
     * nativeCreateNkResponder creates an NK responder from its own static key
     * pair and returns its new handle. Throws as
     * {@link #nativeCreateKkInitiator} does for the local keys.
     *
     * @param localPrivateKey this side's static X25519 private key, 32 bytes
     * @param localPublicKey the public key of {@code localPrivateKey}, 32 bytes
     * @return the new session's handle, 1 or more
     * @throws IllegalStateException "Null pointer in " and the key's name for a
     *     null key ("local private key", "local public key"); that name and
     *     " must be 32 bytes" for a key of another length; "local public key
     *     does not match local private key"
     */
    public static native long nativeCreateNkResponder(byte[] localPrivateKey, byte[] localPublicKey);

    /**
     * nativeCreateNkResponderForTest is {@link #nativeCreateNkResponder} with a
     * fixed ephemeral private key. Throws as the plain variant does, and when
     * the ephemeral key is not 32 bytes.
     *
     * @param localPrivateKey this side's static X25519 private key, 32 bytes
     * @param localPublicKey the public key of {@code localPrivateKey}, 32 bytes
     * @param responderEphemeralPrivateKey the ephemeral private key message 2
     *     uses, 32 bytes; for tests only, never a production key
     * @return the new session's handle, 1 or more
     * @throws IllegalStateException as {@link #nativeCreateNkResponder} does,
     *     and "Null pointer in responder ephemeral private key" or "responder
     *     ephemeral private key must be 32 bytes"
     */
    public static native long nativeCreateNkResponderForTest(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] responderEphemeralPrivateKey);

    /**
     * nativeWriteHandshake returns the session's next handshake message
     * (payload length + 48 bytes, payload at most 65487 bytes). Throws when it
     * is not this side's turn, the handshake is complete, or the step fails;
     * a failed step can be repeated.
     *
     * @param handle the session's handle
     * @param payload the payload message 1 or 2 carries, at most 65487 bytes;
     *     may be empty
     * @return the handshake message to send, the payload's length + 48 bytes
     * @throws IllegalStateException "Null pointer in payload"; "Noise session
     *     handle is invalid or closed"; "Noise handshake is already complete";
     *     "Noise session is closed"; "Noise handshake write attempted out of
     *     turn"; "input error" for a payload over 65487 bytes;
     *     "diffie-hellman error" when the peer's public key is a refused
     *     low-order value or gives an all-zero shared secret; "RNG error" when
     *     the system's random source failed
     */
    public static native byte[] nativeWriteHandshake(long handle, byte[] payload);

    /**
     * nativeReadHandshake consumes the peer's handshake message and returns
     * the payload it carried (possibly empty). Throws for a message over 65535
     * bytes, out of turn, after completion, or when the message does not
     * authenticate; the genuine message can still be read afterwards.
     *
     * @param handle the session's handle
     * @param message the handshake message received from the peer
     * @return the payload the message carried, possibly empty
     * @throws IllegalStateException "Null pointer in handshake message"; "Noise
     *     handshake message exceeds 65535 bytes", checked first; "Noise session
     *     handle is invalid or closed"; "Noise handshake is already complete";
     *     "Noise session is closed"; "Noise handshake read attempted out of
     *     turn"; "input error" for a message under 32 bytes; "decrypt error"
     *     for a message that does not authenticate; "diffie-hellman error" for
     *     a refused low-order public key of the peer or an all-zero shared
     *     secret
     */
    public static native byte[] nativeReadHandshake(long handle, byte[] message);

    /**
     * nativeHandshakeHash returns a new 32-byte array holding the completed
     * handshake's hash, the same on both sides. Throws while the handshake is
     * not complete.
     *
     * @param handle the session's handle
     * @return a new 32-byte array holding the handshake hash
     * @throws IllegalStateException "Noise session handle is invalid or
     *     closed"; "Noise handshake is not complete"
     */
    public static native byte[] nativeHandshakeHash(long handle);

    /**
     * nativeEncrypt seals one transport message (plaintext length + 16 bytes,
     * plaintext at most 65519 bytes). Throws before the handshake is complete
     * or for a longer plaintext.
     *
     * @param handle the session's handle
     * @param plaintext the bytes to seal, at most 65519; may be empty
     * @return the transport message to send, the plaintext's length + 16
     *     bytes
     * @throws IllegalStateException "Null pointer in plaintext"; "Noise
     *     plaintext exceeds transport limit", checked first; "Noise session
     *     handle is invalid or closed"; "Noise handshake is not complete";
     *     "Noise session is closed"; "state error: Exhausted" once this
     *     direction has used all its nonces
     */
    public static native byte[] nativeEncrypt(long handle, byte[] plaintext);

    /**
     * nativeDecrypt opens the peer's next transport message and returns its
     * plaintext. Throws for a message over 65535 bytes, before the handshake
     * is complete, or when the message does not authenticate as the next one;
     * the session stays usable.
     *
     * @param handle the session's handle
     * @param ciphertext the transport message received from the peer
     * @return its plaintext, the message's length - 16 bytes
     * @throws IllegalStateException "Null pointer in ciphertext"; "Noise
     *     ciphertext exceeds transport limit", checked first; "Noise session
     *     handle is invalid or closed"; "Noise handshake is not complete";
     *     "Noise session is closed"; "decrypt error" for a message shorter
     *     than 16 bytes, altered, out of order, from another session or under
     *     an unmatched rekey's key; "state error: Exhausted" once this
     *     direction has used all its nonces
     */
    public static native byte[] nativeDecrypt(long handle, byte[] ciphertext);

    /**
     * nativeRekeyIncoming renews the key this side decrypts with, keeping the
     * nonce; the peer matches it with {@link #nativeRekeyOutgoing}. Throws
     * before the handshake is complete.
     *
     * @param handle the session's handle
     * @throws IllegalStateException "Noise session handle is invalid or
     *     closed"; "Noise handshake is not complete"; "Noise session is closed"
     */
    public static native void nativeRekeyIncoming(long handle);

    /**
     * nativeRekeyOutgoing renews the key this side encrypts with, keeping the
     * nonce; the peer matches it with {@link #nativeRekeyIncoming}. Throws
     * before the handshake is complete.
     *
     * @param handle the session's handle
     * @throws IllegalStateException "Noise session handle is invalid or
     *     closed"; "Noise handshake is not complete"; "Noise session is closed"
     */
    public static native void nativeRekeyOutgoing(long handle);

    /**
     * nativeClose removes the session and wipes its state. It never throws:
     * an unknown, already closed, zero or negative handle is ignored.
     *
     * @param handle the session's handle; any value is accepted
     */
    public static native void nativeClose(long handle);
}
