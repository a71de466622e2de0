// ByteBuffer: owned, contiguous bytes that cross the JNI boundary. Whether a
// buffer is wiped is part of its type, so that what must be wiped cannot be
// made unwiped: a SecretBuffer may hold key material or plaintext, and
// overwrites with zeros every byte it ever held when it lets them go (when it
// is destroyed, moved from or assigned over); a PublicBuffer holds only what
// travels on the wire (a handshake message, a ciphertext) and skips the wipe.
// Small buffers live inside the object, so that the common case allocates
// nothing. shrink() shortens a buffer in place without copying.
//
// Every member but the allocation of a large buffer is defined here, so that
// it inlines where the buffer is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "base/secure.hpp"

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
    explicit ByteBuffer(std::size_t size) : ByteBuffer(size, Fill::Zeros) {}
    // forOverwrite gives a buffer of `size` bytes that is not zero-filled,
    // for a caller that writes every byte it will read (a copy from Java, an
    // AEAD output): large messages would otherwise pay one more pass over
    // memory for nothing.
    static ByteBuffer forOverwrite(std::size_t size) { return ByteBuffer(size, Fill::Nothing); }
    static ByteBuffer copyOf(std::span<const uint8_t> bytes) {
        ByteBuffer buffer = forOverwrite(bytes.size());
        if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
        return buffer;
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept { takeFrom(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        if (this != &other) {
            release();
            takeFrom(other);
        }
        return *this;
    }
    ~ByteBuffer() { release(); }

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<uint8_t> span() noexcept { return {data_, size_}; }
    std::span<const uint8_t> span() const noexcept { return {data_, size_}; }
    operator std::span<const uint8_t>() const noexcept { return span(); }

    // shrink makes the first `size` bytes the whole buffer (size <= size()).
    void shrink(std::size_t size) noexcept {
        if (size < size_) size_ = size;
    }

private:
    enum class Fill : bool { Nothing, Zeros };

    ByteBuffer(std::size_t size, Fill fill) : size_(size), capacity_(size) {
        if (size > INLINE_CAPACITY) {
            heap_ = allocate(size, fill == Fill::Zeros);
            data_ = heap_.get();
        } else if (fill == Fill::Zeros) {
            std::memset(inline_, 0, size);
        }
    }

    // allocate gives `size` bytes from the heap, zeroed when asked; failure
    // ends the process.
    static std::unique_ptr<uint8_t[]> allocate(std::size_t size, bool zeroed);

    // takeFrom moves `other`'s bytes here (copying them when inline) and
    // leaves `other` empty, its inline bytes wiped when secret.
    void takeFrom(ByteBuffer& other) noexcept {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            data_ = heap_.get();
            other.data_ = other.inline_;
            other.size_ = other.capacity_ = 0;  // nothing of it is left to wipe
        } else {
            data_ = inline_;
            if (size_ != 0) std::memcpy(inline_, other.inline_, size_);
        }
        other.release();
    }

    void release() noexcept {
        if constexpr (S == Secrecy::Secret) secureWipe({data_, capacity_});
        heap_.reset();
        data_ = inline_;
        size_ = capacity_ = 0;
    }

    std::unique_ptr<uint8_t[]> heap_;  // null while the bytes fit inline
    uint8_t* data_ = inline_;          // inline_, or heap_'s bytes
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // the bytes this buffer has held: what a wipe covers
    alignas(16) uint8_t inline_[INLINE_CAPACITY];
};

using SecretBuffer = ByteBuffer<Secrecy::Secret>;
using PublicBuffer = ByteBuffer<Secrecy::Public>;

}  // namespace vorn
