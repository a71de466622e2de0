#include "base/secure.hpp"

namespace vorn {

namespace {

// Every bit passes through a volatile byte so that the compiler can neither
// stop the loop early nor turn the bit arithmetic back into a branch.
uint8_t barrier(uint8_t bit) noexcept {
    volatile uint8_t slot = bit;
    return slot;
}

}  // namespace

bool ctEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
    if (a.size() != b.size()) return false;
    uint8_t equal = 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const uint8_t x = a[i] ^ b[i];
        const uint8_t negated = static_cast<uint8_t>(-static_cast<unsigned>(x));
        const uint8_t same = static_cast<uint8_t>(((x | negated) >> 7) ^ 1u);
        equal = static_cast<uint8_t>(equal & barrier(same));
    }
    return barrier(equal) == 1;
}

}  // namespace vorn
