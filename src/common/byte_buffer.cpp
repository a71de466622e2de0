#include "common/byte_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/fatal.hpp"
#include "base/secure.hpp"

namespace vorn {

ByteBuffer::ByteBuffer(std::size_t size, Contents contents) : ByteBuffer(size, contents, true) {}

ByteBuffer ByteBuffer::forOverwrite(std::size_t size, Contents contents) { return ByteBuffer(size, contents, false); }

ByteBuffer::ByteBuffer(std::size_t size, Contents contents, bool zeroed)
    : size_(size), capacity_(size), contents_(contents) {
    if (size <= INLINE_CAPACITY) {
        if (zeroed) std::memset(inline_, 0, size);
        return;
    }
    heap_.reset(zeroed ? new (std::nothrow) uint8_t[size]() : new (std::nothrow) uint8_t[size]);
    if (!heap_) fatalInvariant("memory exhausted: no room for a byte buffer");
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept { takeFrom(other); }

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        takeFrom(other);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

ByteBuffer ByteBuffer::copyOf(std::span<const uint8_t> bytes) {
    ByteBuffer buffer = forOverwrite(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    return buffer;
}

void ByteBuffer::shrink(std::size_t size) noexcept {
    if (size < size_) size_ = size;
}

// takeFrom moves `other`'s bytes here (copying them when inline) and leaves
// `other` empty, its inline bytes wiped.
void ByteBuffer::takeFrom(ByteBuffer& other) noexcept {
    size_ = other.size_;
    capacity_ = other.capacity_;
    contents_ = other.contents_;
    if (other.heap_) {
        heap_ = std::move(other.heap_);
        other.size_ = other.capacity_ = 0;  // nothing of it is left to wipe
    } else {
        std::memcpy(inline_, other.inline_, size_);
    }
    other.release();
}

void ByteBuffer::release() noexcept {
    if (contents_ == Contents::Secret) secureWipe({data(), capacity_});
    heap_.reset();
    size_ = capacity_ = 0;
    contents_ = Contents::Secret;
}

}  // namespace vorn
