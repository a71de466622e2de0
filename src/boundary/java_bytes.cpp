#include "boundary/java_bytes.hpp"

#include <string>

#include "base/fatal.hpp"
#include "common/texts.hpp"
#include "noise/primitives.hpp"
#include "operations/array_call.hpp"

namespace vorn {

namespace {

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

NativeResult<std::size_t> javaArrayLength(JNIEnv* env, jbyteArray array, std::string_view label) {
    if (array == nullptr) return Failure{nullPointer(label)};
    const jsize length = env->GetArrayLength(array);
    if (env->ExceptionCheck()) return Failure{pendingJavaException("GetArrayLength")};
    return static_cast<std::size_t>(length);
}

void fromJavaBytes(JNIEnv* env, jbyteArray array, std::span<uint8_t> into) noexcept {
    // The region lies within the array, so the copy cannot fail and
    // overwrites every byte of `into`.
    if (into.empty()) return;
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(into.size()), reinterpret_cast<jbyte*>(into.data()));
}

NativeResult<jbyteArray> newJavaBytes(JNIEnv* env, std::optional<std::size_t> length) {
    if (!length) return static_cast<jbyteArray>(nullptr);
    jbyteArray array = env->NewByteArray(static_cast<jsize>(*length));
    if (env->ExceptionCheck()) return Failure{pendingJavaException("NewByteArray")};
    if (array == nullptr) return Failure{nullPointer(text::NEW_ARRAY_RESULT)};
    return array;
}

void toJavaBytes(JNIEnv* env, jbyteArray array, std::span<const uint8_t> bytes) noexcept {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
}

void throwNativeError(JNIEnv* env, const NativeError& error) noexcept {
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

std::span<const uint8_t> KeyArguments::take(jbyteArray array, std::string_view label) {
    if (failure_) return {};
    if (count_ == MAX_KEYS) fatalInvariant("a creation call takes at most four keys");
    auto length = javaArrayLength(env_, array, label);
    if (!length) {
        failure_ = std::move(length).error();
        return {};
    }
    if (*length > noise::DHLEN) return overLimitArgument(noise::DHLEN);
    SecretBuffer& copy = copies_[count_++];
    copy = SecretBuffer::forOverwrite(*length);
    fromJavaBytes(env_, array, copy.span());
    return copy.span();
}

}  // namespace vorn
