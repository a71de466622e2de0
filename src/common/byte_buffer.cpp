#include "common/byte_buffer.hpp"

#include <new>

#include "base/fatal.hpp"

namespace vorn {

template <Secrecy S>
std::unique_ptr<uint8_t[]> ByteBuffer<S>::allocate(std::size_t size, bool zeroed) {
    std::unique_ptr<uint8_t[]> bytes(zeroed ? new (std::nothrow) uint8_t[size]() : new (std::nothrow) uint8_t[size]);
    if (!bytes) fatalInvariant("memory exhausted: no room for a byte buffer");
    return bytes;
}

template class ByteBuffer<Secrecy::Secret>;
template class ByteBuffer<Secrecy::Public>;

}  // namespace vorn
