// The boundary's steps shared by every entry point: copying Java byte arrays
// in and out, and raising a NativeError in Java. Nothing else in the library
// touches the Java environment.
#pragma once

#include <jni.h>

#include <string_view>

#include "common/byte_buffer.hpp"
#include "common/native_error.hpp"

namespace vorn {

// fromJavaBytes copies `array` into a new buffer (GetByteArrayRegion; Java
// memory is never pinned). An empty array gives an empty buffer. A null array
// fails with "Null pointer in <label>" without calling Java; an exception left
// pending by GetArrayLength fails too, and that exception stays pending for
// the caller.
// `contents` says whether the copy may hold secrets, which decides whether
// its release wipes it.
NativeResult<ByteBuffer> fromJavaBytes(JNIEnv* env, jbyteArray array, std::string_view label,
                                       ByteBuffer::Contents contents = ByteBuffer::Contents::Secret);

// toJavaBytes gives a new local reference to a Java array holding a copy of
// `bytes`, empty included. Fails when NewByteArray leaves an exception pending
// (which stays pending) or returns null ("Null pointer in NewByteArray result").
NativeResult<jbyteArray> toJavaBytes(JNIEnv* env, const ByteBuffer& bytes);

// throwNativeError raises java.lang.IllegalStateException with the error's
// text, looking the class up at every call. An exception already pending, or
// one left by FindClass, is what Java sees instead; a failing ThrowNew is
// ignored. The error is consumed in every case.
void throwNativeError(JNIEnv* env, NativeError error) noexcept;

}  // namespace vorn
