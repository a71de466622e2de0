// Checks on the key arguments of the creation calls.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/secure.hpp"
#include "common/native_error.hpp"
#include "common/texts.hpp"
#include "noise/primitives.hpp"

namespace vorn {

// checkKeyLength succeeds for a 32-byte key and otherwise fails with
// "<label> must be 32 bytes".
NativeResult<void> checkKeyLength(std::string_view label, std::span<const uint8_t> key);

// checkLocalKeyPair checks both lengths, installs a scratch copy of `priv`
// (wiped on every path) in a fresh guarded X25519 slot, which derives
// X25519(priv, 9), and compares that in constant time with `pub`. Gives the
// slot, holding the pair, for the session's static key, or fails with the
// length texts or "local public key does not match local private key".
NativeResult<std::unique_ptr<noise::DhFunction>> checkLocalKeyPair(std::span<const uint8_t> priv,
                                                                   std::span<const uint8_t> pub);

}  // namespace vorn
