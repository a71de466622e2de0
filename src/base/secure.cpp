#include "base/secure.hpp"

#include <cstring>

namespace vorn {

void secureWipe(std::span<uint8_t> bytes) noexcept {
    if (bytes.empty()) return;
    std::memset(bytes.data(), 0, bytes.size());
    // The empty statement claims to read the memory through the pointer, so
    // the compiler must keep the stores even when the memory is freed next.
    // (OPENSSL_cleanse does the same job a byte at a time, which costs a
    // large message several microseconds.)
    __asm__ __volatile__("" : : "r"(bytes.data()) : "memory");
}

namespace {

// opaque makes the compiler forget what it knows of `word`, so that it can
// neither stop a loop early on it nor turn arithmetic on it into a branch.
inline void opaque(uint64_t& word) noexcept { __asm__("" : "+r"(word)); }

}  // namespace

bool ctEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
    if (a.size() != b.size()) return false;
    // The differences are gathered eight bytes at a time: a comparison of two
    // keys costs a few instructions, not a few per byte.
    uint64_t diff = 0;
    std::size_t i = 0;
    for (; a.size() - i >= sizeof diff; i += sizeof diff) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        diff |= x ^ y;
        opaque(diff);
    }
    for (; i < a.size(); ++i) {
        diff |= static_cast<uint64_t>(a[i] ^ b[i]);
        opaque(diff);
    }
    return diff == 0;
}

}  // namespace vorn
