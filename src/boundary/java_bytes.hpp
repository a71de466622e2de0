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

namespace vorn {

// javaArrayLength reads the length of an array argument: the first half of
// its conversion, after which the caller makes the buffer the array is
// copied into. A null array fails with "Null pointer in <label>" without
// calling Java; an exception left pending by GetArrayLength fails too, and
// that exception stays pending for the caller.
NativeResult<std::size_t> javaArrayLength(JNIEnv* env, jbyteArray array, std::string_view label);

// fromJavaBytes copies the first into.size() bytes of `array`, which holds
// at least that many (GetByteArrayRegion; Java memory is never pinned). An
// argument too long for its operation gets an empty `into` and is not read.
void fromJavaBytes(JNIEnv* env, jbyteArray array, std::span<uint8_t> into) noexcept;

// newJavaBytes gives a new local reference to a Java array of `length` bytes,
// for a result that toJavaBytes will fill; null when `length` is empty, which
// stands for a call that always fails. Fails when NewByteArray leaves an
// exception pending (which stays pending) or returns null ("Null pointer in
// NewByteArray result").
NativeResult<jbyteArray> newJavaBytes(JNIEnv* env, std::optional<std::size_t> length);

// toJavaBytes copies `bytes` into `array`, which newJavaBytes made with
// exactly that length.
void toJavaBytes(JNIEnv* env, jbyteArray array, std::span<const uint8_t> bytes) noexcept;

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
