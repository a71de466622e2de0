#include "boundary/java_bytes.hpp"

#include <string>

#include "common/texts.hpp"

namespace vorn {

namespace {

// The stand-in's bytes. Never written; not const only so that it takes no
// room in the library file.
alignas(16) uint8_t overLimitBytes[MAX_ARGUMENT + 1];

NativeError nullPointer(std::string_view label) {
    std::string message(text::NULL_POINTER);
    message += label;
    return NativeError{std::move(message)};
}

// Stands for an exception a JNIEnv function left pending. throwNativeError
// sees that exception first and discards this text, so Java never reads it.
NativeError pendingJavaException(const char* where) {
    return NativeError{std::string("Java exception pending after ") + where};
}

}  // namespace

ArgumentBytes ArgumentBytes::overLimit(std::size_t limit) noexcept {
    if (limit > MAX_ARGUMENT) fatalInvariant("an argument's limit is at most the longest Noise message");
    ArgumentBytes standIn;
    standIn.standIn_ = std::span<const uint8_t>(overLimitBytes, limit + 1);
    return standIn;
}

NativeResult<ArgumentBytes> fromJavaBytes(JNIEnv* env, jbyteArray array, std::string_view label, std::size_t limit,
                                          ByteBuffer::Contents contents) {
    if (array == nullptr) return Failure{nullPointer(label)};
    const jsize length = env->GetArrayLength(array);
    if (env->ExceptionCheck()) return Failure{pendingJavaException("GetArrayLength")};
    const auto size = static_cast<std::size_t>(length);
    if (size > limit) return ArgumentBytes::overLimit(limit);
    // The region is exactly the array's length, so the copy cannot fail and
    // overwrites every byte.
    auto buffer = ByteBuffer::forOverwrite(size, contents);
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer.data()));
    return ArgumentBytes(std::move(buffer));
}

NativeResult<jbyteArray> newJavaBytes(JNIEnv* env, std::size_t length) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
    if (env->ExceptionCheck()) return Failure{pendingJavaException("NewByteArray")};
    if (array == nullptr) return Failure{nullPointer(text::NEW_ARRAY_RESULT)};
    return array;
}

void toJavaBytes(JNIEnv* env, jbyteArray array, std::span<const uint8_t> bytes) noexcept {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
}

void throwNativeError(JNIEnv* env, NativeError error) noexcept {
    if (env->ExceptionCheck()) return;
    // Looked up at every throw: the library has no load hook in which to
    // keep a global reference, and a throw is off the fast path, so nothing
    // of it outlives the call.
    jclass illegalState = env->FindClass("java/lang/IllegalStateException");
    if (illegalState == nullptr || env->ExceptionCheck()) return;
    // The texts are plain ASCII, which modified UTF-8 leaves unchanged. A
    // failing ThrowNew has nothing better to fall back on.
    static_cast<void>(env->ThrowNew(illegalState, error.message.c_str()));
}

}  // namespace vorn
