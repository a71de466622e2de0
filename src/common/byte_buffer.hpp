// ByteBuffer: owned, contiguous bytes that cross the JNI boundary. Created
// zero-filled; wiped when released, since it may hold key material or
// plaintext. shrink() shortens it in place without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorn {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // Zero-filled buffer of `size` bytes; allocation failure ends the process.
    explicit ByteBuffer(std::size_t size);
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    static ByteBuffer copyOf(std::span<const uint8_t> bytes);

    uint8_t* data() noexcept { return data_.get(); }
    const uint8_t* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<uint8_t> span() noexcept { return {data_.get(), size_}; }
    std::span<const uint8_t> span() const noexcept { return {data_.get(), size_}; }
    operator std::span<const uint8_t>() const noexcept { return span(); }

    // shrink makes the first `size` bytes the whole buffer (size <= size()).
    void shrink(std::size_t size) noexcept;

private:
    void release() noexcept;
    std::unique_ptr<uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vorn
