// The boundary's steps shared by every entry point: copying Java byte arrays
// in and out, and raising a NativeError in Java. Nothing else in the library
// touches the Java environment.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "common/byte_buffer.hpp"
#include "common/native_error.hpp"
#include "noise/primitives.hpp"

namespace vorn {

// ArgumentBytes: an array argument as the call's operation reads it. It is a
// copy of the array, or, for an array longer than the operation can ever
// accept, a stand-in: limit + 1 zero bytes, shared and never copied from
// Java. Every check refuses the stand-in exactly where and how it refuses
// the real array, since an argument over its limit is refused on its length
// alone and none of its bytes is read first.
class ArgumentBytes {
public:
    explicit ArgumentBytes(ByteBuffer copy) noexcept : copy_(std::move(copy)) {}
    static ArgumentBytes overLimit(std::size_t limit) noexcept;

    std::span<const uint8_t> span() const noexcept { return standIn_.data() ? standIn_ : copy_.span(); }
    operator std::span<const uint8_t>() const noexcept { return span(); }

private:
    ArgumentBytes() = default;
    ByteBuffer copy_;
    std::span<const uint8_t> standIn_;
};

// The longest array argument any operation accepts; a stand-in is one byte
// longer.
inline constexpr std::size_t MAX_ARGUMENT = noise::MAX_MESSAGE;

// fromJavaBytes copies `array` into a new buffer (GetByteArrayRegion; Java
// memory is never pinned), reading its length first: an array longer than
// `limit` (at most MAX_ARGUMENT) is not copied and gives the stand-in. An
// empty array gives an empty buffer. A null array fails with "Null pointer
// in <label>" without calling Java; an exception left pending by
// GetArrayLength fails too, and that exception stays pending for the caller.
// `contents` says whether the copy may hold secrets, which decides whether
// its release wipes it.
NativeResult<ArgumentBytes> fromJavaBytes(JNIEnv* env, jbyteArray array, std::string_view label, std::size_t limit,
                                          ByteBuffer::Contents contents = ByteBuffer::Contents::Secret);

// newJavaBytes gives a new local reference to a Java array of `length` bytes,
// for a result to be copied into by toJavaBytes. Fails when NewByteArray
// leaves an exception pending (which stays pending) or returns null ("Null
// pointer in NewByteArray result").
NativeResult<jbyteArray> newJavaBytes(JNIEnv* env, std::size_t length);

// toJavaBytes copies `bytes` into `array`, which newJavaBytes made with
// exactly that length.
void toJavaBytes(JNIEnv* env, jbyteArray array, std::span<const uint8_t> bytes) noexcept;

// throwNativeError raises java.lang.IllegalStateException with the error's
// text, looking the class up at every call. An exception already pending, or
// one left by FindClass, is what Java sees instead; a failing ThrowNew is
// ignored. The error is consumed in every case.
void throwNativeError(JNIEnv* env, NativeError error) noexcept;

}  // namespace vorn
