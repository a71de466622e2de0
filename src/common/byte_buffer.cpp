#include "common/byte_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/fatal.hpp"
#include "base/secure.hpp"

namespace vorn {

template <Secrecy S>
ByteBuffer<S>::ByteBuffer(std::size_t size) : ByteBuffer(size, true) {}

template <Secrecy S>
ByteBuffer<S> ByteBuffer<S>::forOverwrite(std::size_t size) {
    return ByteBuffer(size, false);
}

template <Secrecy S>
ByteBuffer<S>::ByteBuffer(std::size_t size, bool zeroed) : size_(size), capacity_(size) {
    if (size <= INLINE_CAPACITY) {
        if (zeroed) std::memset(inline_, 0, size);
        return;
    }
    heap_.reset(zeroed ? new (std::nothrow) uint8_t[size]() : new (std::nothrow) uint8_t[size]);
    if (!heap_) fatalInvariant("memory exhausted: no room for a byte buffer");
}

template <Secrecy S>
ByteBuffer<S>::ByteBuffer(ByteBuffer&& other) noexcept {
    takeFrom(other);
}

template <Secrecy S>
ByteBuffer<S>& ByteBuffer<S>::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        takeFrom(other);
    }
    return *this;
}

template <Secrecy S>
ByteBuffer<S>::~ByteBuffer() {
    release();
}

template <Secrecy S>
ByteBuffer<S> ByteBuffer<S>::copyOf(std::span<const uint8_t> bytes) {
    ByteBuffer buffer = forOverwrite(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    return buffer;
}

template <Secrecy S>
void ByteBuffer<S>::shrink(std::size_t size) noexcept {
    if (size < size_) size_ = size;
}

// takeFrom moves `other`'s bytes here (copying them when inline) and leaves
// `other` empty, its inline bytes wiped when secret.
template <Secrecy S>
void ByteBuffer<S>::takeFrom(ByteBuffer& other) noexcept {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.heap_) {
        heap_ = std::move(other.heap_);
        other.size_ = other.capacity_ = 0;  // nothing of it is left to wipe
    } else {
        std::memcpy(inline_, other.inline_, size_);
    }
    other.release();
}

template <Secrecy S>
void ByteBuffer<S>::release() noexcept {
    if constexpr (S == Secrecy::Secret) secureWipe({data(), capacity_});
    heap_.reset();
    size_ = capacity_ = 0;
}

template class ByteBuffer<Secrecy::Secret>;
template class ByteBuffer<Secrecy::Public>;

}  // namespace vorn
