// Checks on the key arguments of the creation calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/secure.hpp"
#include "common/native_error.hpp"
#include "common/texts.hpp"

namespace vorn {

// checkKeyLength succeeds for a 32-byte key and otherwise fails with
// "<label> must be 32 bytes".
NativeResult<void> checkKeyLength(std::string_view label, std::span<const uint8_t> key);

// checkLocalKeyPair checks both lengths, derives X25519(priv, 9) from a
// scratch copy that is wiped on every path, and compares it in constant time
// with `pub`. Gives the derived public key, or fails with the length texts or
// "local public key does not match local private key".
NativeResult<Bytes32> checkLocalKeyPair(std::span<const uint8_t> priv, std::span<const uint8_t> pub);

}  // namespace vorn
