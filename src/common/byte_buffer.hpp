// ByteBuffer: owned, contiguous bytes that cross the JNI boundary. A buffer
// that may hold key material or plaintext is wiped when released; one that
// holds only what travels on the wire (a handshake message, a ciphertext) is
// marked public and skips the wipe. Small buffers (keys, short messages) live
// inside the object, so that the common case allocates nothing. shrink()
// shortens a buffer in place without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorn {

class ByteBuffer {
public:
    enum class Contents : uint8_t { Secret, Public };

    ByteBuffer() = default;
    // Zero-filled buffer of `size` bytes; allocation failure ends the process.
    explicit ByteBuffer(std::size_t size, Contents contents = Contents::Secret);
    // forOverwrite gives a buffer of `size` bytes that is not zero-filled,
    // for a caller that writes every byte it will read (a copy from Java, an
    // AEAD output): large messages would otherwise pay one more pass over
    // memory for nothing.
    static ByteBuffer forOverwrite(std::size_t size, Contents contents = Contents::Secret);
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    static ByteBuffer copyOf(std::span<const uint8_t> bytes);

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
    static constexpr std::size_t INLINE_CAPACITY = 128;

    ByteBuffer(std::size_t size, Contents contents, bool zeroed);
    void takeFrom(ByteBuffer& other) noexcept;
    void release() noexcept;

    std::unique_ptr<uint8_t[]> heap_;  // null while the bytes fit inline
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    Contents contents_ = Contents::Secret;
    alignas(16) uint8_t inline_[INLINE_CAPACITY];
};

}  // namespace vorn
