package com.tovanpasswords.sync.bench;

/**
 * JniFloor reaches libvornjnifloor.so (bench/jni_floor), the cheapest
 * transport path across JNI that keeps the library's boundary rules: copy in,
 * one lock around the handle lookup and the AEAD in place, a new array out. A
 * session is a pair of pre-keyed ChaCha20-Poly1305 directions. The methods
 * check nothing: a null array or a wrong key length crashes the JVM, and a
 * failed open returns null. The *Wiping variants also wipe the native buffer
 * that held plaintext, as the library does; the *Checked variants wipe it
 * too and make the library's three ExceptionCheck calls per call.
 */
final class JniFloor {
    static {
        System.loadLibrary("vornjnifloor");
    }

    private JniFloor() {}

    static native long nativeCreate(byte[] sendKey, byte[] receiveKey);

    static native byte[] nativeSeal(long handle, byte[] plaintext);

    static native byte[] nativeOpen(long handle, byte[] ciphertext);

    static native byte[] nativeSealWiping(long handle, byte[] plaintext);

    static native byte[] nativeOpenWiping(long handle, byte[] ciphertext);

    static native byte[] nativeSealChecked(long handle, byte[] plaintext);

    static native byte[] nativeOpenChecked(long handle, byte[] ciphertext);

    static native void nativeClose(long handle);
}
