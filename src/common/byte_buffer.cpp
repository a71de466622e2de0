#include "common/byte_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "noise/secure.hpp"

namespace vorn {

ByteBuffer::ByteBuffer(std::size_t size) : size_(size), capacity_(size) {
    if (size == 0) return;
    data_.reset(new (std::nothrow) uint8_t[size]());
    if (!data_) std::abort();  // memory exhaustion is fatal
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = other.capacity_ = 0;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::move(other.data_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

ByteBuffer ByteBuffer::copyOf(std::span<const uint8_t> bytes) {
    ByteBuffer buffer(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    return buffer;
}

void ByteBuffer::shrink(std::size_t size) noexcept {
    if (size < size_) size_ = size;
}

void ByteBuffer::release() noexcept {
    if (data_) noise::secureWipe({data_.get(), capacity_});
    data_.reset();
    size_ = capacity_ = 0;
}

}  // namespace vorn
