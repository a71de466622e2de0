// ByteBuffer: owned, contiguous bytes that cross the JNI boundary. Whether a
// buffer is wiped is part of its type, so that what must be wiped cannot be
// made unwiped: a SecretBuffer may hold key material or plaintext, and
// overwrites with zeros every byte it ever held when it lets them go (when it
// is destroyed, moved from or assigned over); a PublicBuffer holds only what
// travels on the wire (a handshake message, a ciphertext) and skips the wipe.
// Small buffers live inside the object, so that the common case allocates
// nothing. shrink() shortens a buffer in place without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorn {

enum class Secrecy : uint8_t { Secret, Public };

template <Secrecy S>
class ByteBuffer {
public:
    static constexpr Secrecy SECRECY = S;
    // The most bytes a buffer holds inside the object.
    static constexpr std::size_t INLINE_CAPACITY = 128;

    ByteBuffer() noexcept = default;
    // Zero-filled buffer of `size` bytes; allocation failure ends the process.
    explicit ByteBuffer(std::size_t size);
    // forOverwrite gives a buffer of `size` bytes that is not zero-filled,
    // for a caller that writes every byte it will read (a copy from Java, an
    // AEAD output): large messages would otherwise pay one more pass over
    // memory for nothing.
    static ByteBuffer forOverwrite(std::size_t size);
    static ByteBuffer copyOf(std::span<const uint8_t> bytes);
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    uint8_t* data() noexcept { return heap_ ? heap_.get() : inline_; }
    const uint8_t* data() const noexcept { return heap_ ? heap_.get() : inline_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<uint8_t> span() noexcept { return {data(), size_}; }
    std::span<const uint8_t> span() const noexcept { return {data(), size_}; }
    operator std::span<const uint8_t>() const noexcept { return span(); }

    // shrink makes the first `size` bytes the whole buffer (size <= size()).
    void shrink(std::size_t size) noexcept;

private:
    ByteBuffer(std::size_t size, bool zeroed);
    void takeFrom(ByteBuffer& other) noexcept;
    void release() noexcept;

    std::unique_ptr<uint8_t[]> heap_;  // null while the bytes fit inline
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // the bytes this buffer has held: what a wipe covers
    alignas(16) uint8_t inline_[INLINE_CAPACITY];
};

extern template class ByteBuffer<Secrecy::Secret>;
extern template class ByteBuffer<Secrecy::Public>;

using SecretBuffer = ByteBuffer<Secrecy::Secret>;
using PublicBuffer = ByteBuffer<Secrecy::Public>;

}  // namespace vorn
