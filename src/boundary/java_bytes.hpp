// The boundary's steps shared by every entry point: copying Java byte arrays
// in and out, and raising a NativeError in Java. Nothing else in the library
// touches the Java environment.
#pragma once

#include <jni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/byte_buffer.hpp"
#include "common/native_error.hpp"
#include "common/texts.hpp"

namespace vorn {

// nullPointer is the failure of a null array: "Null pointer in <label>".
NativeError nullPointer(std::string_view label);
// pendingJavaException stands for an exception a JNIEnv function left
// pending. throwNativeError sees that exception first and discards this
// failure's text, so Java never reads it.
NativeError pendingJavaException(const char* where);

// The four conversions below are on every transport call's path and are
// defined here, so that they inline into the frames; what only a failure
// needs stays out of line.

// javaArrayLength reads the length of an array argument: the first half of
// its conversion, after which the caller makes the buffer the array is
// copied into. A null array fails with "Null pointer in <label>" without
// calling Java; an exception left pending by GetArrayLength fails too, and
// that exception stays pending for the caller.
inline NativeResult<std::size_t> javaArrayLength(JNIEnv* env, jbyteArray array, std::string_view label) {
    if (array == nullptr) return Failure{nullPointer(label)};
    const jsize length = env->GetArrayLength(array);
    if (env->ExceptionCheck()) return Failure{pendingJavaException("GetArrayLength")};
    return static_cast<std::size_t>(length);
}

// fromJavaBytes copies the first into.size() bytes of `array`, which holds
// at least that many (GetByteArrayRegion; Java memory is never pinned). An
// argument too long for its operation gets an empty `into` and is not read.
// The region lies within the array, so the copy cannot fail.
inline void fromJavaBytes(JNIEnv* env, jbyteArray array, std::span<uint8_t> into) noexcept {
    if (into.empty()) return;
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(into.size()), reinterpret_cast<jbyte*>(into.data()));
}

// newJavaBytes gives a new local reference to a Java array of `length` bytes,
// for a result that toJavaBytes will fill; null when `length` is empty, which
// stands for a call that always fails. Fails when NewByteArray leaves an
// exception pending (which stays pending) or returns null ("Null pointer in
// NewByteArray result").
inline NativeResult<jbyteArray> newJavaBytes(JNIEnv* env, std::optional<std::size_t> length) {
    if (!length) return static_cast<jbyteArray>(nullptr);
    jbyteArray array = env->NewByteArray(static_cast<jsize>(*length));
    if (env->ExceptionCheck()) return Failure{pendingJavaException("NewByteArray")};
    if (array == nullptr) return Failure{nullPointer(text::NEW_ARRAY_RESULT)};
    return array;
}

// toJavaBytes copies `bytes` into `array`, which newJavaBytes made with
// exactly that length.
inline void toJavaBytes(JNIEnv* env, jbyteArray array, std::span<const uint8_t> bytes) noexcept {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
}

// throwNativeError raises java.lang.IllegalStateException with the error's
// text, looking the class up at every call. An exception already pending, or
// one left by FindClass, is what Java sees instead; a failing ThrowNew is
// ignored. The error is consumed in every case.
void throwNativeError(JNIEnv* env, const NativeError& error) noexcept;

// KeyArguments converts the key arguments of one creation call, in the order
// the method takes them, into secret copies that are wiped with the object.
// After the first failure it reads no further array, and that failure is
// the call's. A key longer than 32 bytes is not copied: the key checks refuse
// it on its length alone.
class KeyArguments {
public:
    // The most keys a creation method takes.
    static constexpr std::size_t MAX_KEYS = 4;

    explicit KeyArguments(JNIEnv* env) noexcept : env_(env) {}
    KeyArguments(const KeyArguments&) = delete;
    KeyArguments& operator=(const KeyArguments&) = delete;

    // take converts the next key argument and gives its bytes; nothing once a
    // conversion has failed.
    std::span<const uint8_t> take(jbyteArray array, std::string_view label);

    // failure gives the first conversion's failure, if one failed.
    std::optional<NativeError>& failure() noexcept { return failure_; }

private:
    JNIEnv* env_;
    std::array<SecretBuffer, MAX_KEYS> copies_;
    std::size_t count_ = 0;
    std::optional<NativeError> failure_;
};

}  // namespace vorn
