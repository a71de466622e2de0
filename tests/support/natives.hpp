// The sixteen native methods, as the tests that drive them through a FakeJvm
// call them: the JNI library's own exported functions, linked in.
#pragma once

#include <jni.h>

// Builds the exported symbol from the Java package, class and method, so VORN_NATIVE(nativeClose)
// ends in VornNoiseNative_nativeClose. A rename on either side shows up as a link error.
#define VORN_NATIVE(name) Java_com_tovanpasswords_sync_VornNoiseNative_##name

extern "C" {
// C linkage leaves parameter types out of the symbol, so a changed parameter list still links and
// must be matched here by hand.
jlong VORN_NATIVE(nativeCreateKkInitiator)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray) noexcept;
// createPeers passes own private key, own public key, peer's public key, then ephemeral private
// key. All are jbyteArray, so the compiler cannot catch a swap.
jlong VORN_NATIVE(nativeCreateKkInitiatorForTest)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray,
                                                  jbyteArray) noexcept;
jlong VORN_NATIVE(nativeCreateKkResponder)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray) noexcept;
jlong VORN_NATIVE(nativeCreateKkResponderForTest)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray,
                                                  jbyteArray) noexcept;
jlong VORN_NATIVE(nativeCreateNkInitiator)(JNIEnv*, jclass, jbyteArray) noexcept;
// The NK initiator has no static key of its own: it takes the responder's public key, then its
// ephemeral.
jlong VORN_NATIVE(nativeCreateNkInitiatorForTest)(JNIEnv*, jclass, jbyteArray, jbyteArray) noexcept;
jlong VORN_NATIVE(nativeCreateNkResponder)(JNIEnv*, jclass, jbyteArray, jbyteArray) noexcept;
jlong VORN_NATIVE(nativeCreateNkResponderForTest)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray) noexcept;
jbyteArray VORN_NATIVE(nativeWriteHandshake)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
jbyteArray VORN_NATIVE(nativeReadHandshake)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
jbyteArray VORN_NATIVE(nativeHandshakeHash)(JNIEnv*, jclass, jlong) noexcept;
jbyteArray VORN_NATIVE(nativeEncrypt)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
jbyteArray VORN_NATIVE(nativeDecrypt)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
void VORN_NATIVE(nativeRekeyIncoming)(JNIEnv*, jclass, jlong) noexcept;
void VORN_NATIVE(nativeRekeyOutgoing)(JNIEnv*, jclass, jlong) noexcept;
void VORN_NATIVE(nativeClose)(JNIEnv*, jclass, jlong) noexcept;
}
