#include "boundary/java_bytes.hpp"

#include <string>

namespace vorn {

namespace {

NativeError nullPointer(std::string_view label) { return NativeError{"Null pointer in " + std::string(label)}; }

// Stands for an exception a JNIEnv function left pending. throwNativeError
// sees that exception first and discards this text, so Java never reads it.
NativeError pendingJavaException(const char* where) {
    return NativeError{std::string("Java exception pending after ") + where};
}

}  // namespace

NativeResult<ByteBuffer> fromJavaBytes(JNIEnv* env, jbyteArray array, std::string_view label,
                                       ByteBuffer::Contents contents) {
    if (array == nullptr) return Failure{nullPointer(label)};
    const jsize length = env->GetArrayLength(array);
    if (env->ExceptionCheck()) return Failure{pendingJavaException("GetArrayLength")};
    // The region is exactly the array's length, so the copy cannot fail and
    // overwrites every byte.
    auto buffer = ByteBuffer::forOverwrite(static_cast<std::size_t>(length), contents);
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer.data()));
    return buffer;
}

NativeResult<jbyteArray> toJavaBytes(JNIEnv* env, const ByteBuffer& bytes) {
    const auto length = static_cast<jsize>(bytes.size());
    jbyteArray array = env->NewByteArray(length);
    if (env->ExceptionCheck()) return Failure{pendingJavaException("NewByteArray")};
    if (array == nullptr) return Failure{nullPointer("NewByteArray result")};
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
}

void throwNativeError(JNIEnv* env, NativeError error) noexcept {
    if (env->ExceptionCheck()) return;
    // Looked up at every throw: a cached global reference would outlive the
    // call and tie the library to one class loader.
    jclass illegalState = env->FindClass("java/lang/IllegalStateException");
    if (illegalState == nullptr || env->ExceptionCheck()) return;
    // The texts are plain ASCII, which modified UTF-8 leaves unchanged. A
    // failing ThrowNew has nothing better to fall back on.
    static_cast<void>(env->ThrowNew(illegalState, error.message.c_str()));
}

}  // namespace vorn
