#include "boundary/java_bytes.hpp"

#include <string>

#include "base/fatal.hpp"
#include "common/texts.hpp"
#include "noise/primitives.hpp"
#include "operations/array_call.hpp"

namespace vorn {

NativeError nullPointer(std::string_view label) {
    std::string message(text::NULL_POINTER);
    message += label;
    return NativeError{std::move(message)};
}

NativeError pendingJavaException(const char* where) {
    return NativeError{std::string("Java exception pending after ") + where};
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
