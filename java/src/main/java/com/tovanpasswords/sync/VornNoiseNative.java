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
     */
    public static native long nativeCreateKkInitiator(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] responderPublicKey);

    /**
     * nativeCreateKkInitiatorForTest is {@link #nativeCreateKkInitiator} with a
     * fixed ephemeral private key, so the handshake is reproducible byte for
     * byte. Throws as the plain variant does, and when the ephemeral key is not
     * 32 bytes.
     */
    public static native long nativeCreateKkInitiatorForTest(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] responderPublicKey,
            byte[] initiatorEphemeralPrivateKey);

    /**
     * nativeCreateKkResponder creates a KK responder from its own static key
     * pair and the initiator's static public key, and returns its new handle.
     * Throws as {@link #nativeCreateKkInitiator} does.
     */
    public static native long nativeCreateKkResponder(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] initiatorPublicKey);

    /**
     * nativeCreateKkResponderForTest is {@link #nativeCreateKkResponder} with a
     * fixed ephemeral private key. Throws as the plain variant does, and when
     * the ephemeral key is not 32 bytes.
     */
    public static native long nativeCreateKkResponderForTest(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] initiatorPublicKey,
            byte[] responderEphemeralPrivateKey);

    /**
     * nativeCreateNkInitiator creates an NK initiator, which has no static key
     * of its own, from the responder's static public key and returns its new
     * handle. Throws when the key is not 32 bytes.
     */
    public static native long nativeCreateNkInitiator(byte[] responderPublicKey);

    /**
     * nativeCreateNkInitiatorForTest is {@link #nativeCreateNkInitiator} with a
     * fixed ephemeral private key. Throws as the plain variant does, and when
     * the ephemeral key is not 32 bytes.
     */
    public static native long nativeCreateNkInitiatorForTest(
            byte[] responderPublicKey, byte[] initiatorEphemeralPrivateKey);

    /**
     * nativeCreateNkResponder creates an NK responder from its own static key
     * pair and returns its new handle. Throws as
     * {@link #nativeCreateKkInitiator} does for the local keys.
     */
    public static native long nativeCreateNkResponder(byte[] localPrivateKey, byte[] localPublicKey);

    /**
     * nativeCreateNkResponderForTest is {@link #nativeCreateNkResponder} with a
     * fixed ephemeral private key. Throws as the plain variant does, and when
     * the ephemeral key is not 32 bytes.
     */
    public static native long nativeCreateNkResponderForTest(
            byte[] localPrivateKey, byte[] localPublicKey, byte[] responderEphemeralPrivateKey);

    /**
     * nativeWriteHandshake returns the session's next handshake message
     * (payload length + 48 bytes, payload at most 65487 bytes). Throws when it
     * is not this side's turn, the handshake is complete, or the step fails;
     * a failed step can be repeated.
     */
    public static native byte[] nativeWriteHandshake(long handle, byte[] payload);

    /**
     * nativeReadHandshake consumes the peer's handshake message and returns
     * the payload it carried (possibly empty). Throws for a message over 65535
     * bytes, out of turn, after completion, or when the message does not
     * authenticate; the genuine message can still be read afterwards.
     */
    public static native byte[] nativeReadHandshake(long handle, byte[] message);

    /**
     * nativeHandshakeHash returns a new 32-byte array holding the completed
     * handshake's hash, the same on both sides. Throws while the handshake is
     * not complete.
     */
    public static native byte[] nativeHandshakeHash(long handle);

    /**
     * nativeEncrypt seals one transport message (plaintext length + 16 bytes,
     * plaintext at most 65519 bytes). Throws before the handshake is complete
     * or for a longer plaintext.
     */
    public static native byte[] nativeEncrypt(long handle, byte[] plaintext);

    /**
     * nativeDecrypt opens the peer's next transport message and returns its
     * plaintext. Throws for a message over 65535 bytes, before the handshake
     * is complete, or when the message does not authenticate as the next one;
     * the session stays usable.
     */
    public static native byte[] nativeDecrypt(long handle, byte[] ciphertext);

    /**
     * nativeRekeyIncoming renews the key this side decrypts with, keeping the
     * nonce; the peer matches it with {@link #nativeRekeyOutgoing}. Throws
     * before the handshake is complete.
     */
    public static native void nativeRekeyIncoming(long handle);

    /**
     * nativeRekeyOutgoing renews the key this side encrypts with, keeping the
     * nonce; the peer matches it with {@link #nativeRekeyIncoming}. Throws
     * before the handshake is complete.
     */
    public static native void nativeRekeyOutgoing(long handle);

    /**
     * nativeClose removes the session and wipes its state. It never throws:
     * an unknown, already closed, zero or negative handle is ignored.
     */
    public static native void nativeClose(long handle);
}
