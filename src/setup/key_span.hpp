#pragma once

#include <cstdint>
#include <span>

#include "common/native_error.hpp"
#include "noise/primitives.hpp"

namespace vorn {

// asKey views a buffer whose length was just checked as a 32-byte key; any
// other length means the check was skipped, which ends the process.
inline std::span<const uint8_t, noise::DHLEN> asKey(std::span<const uint8_t> key) {
    if (key.size() != noise::DHLEN) fatalInvariant("length checked");
    return key.first<noise::DHLEN>();
}

}  // namespace vorn
