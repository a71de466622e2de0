// Checks on the key arguments of the creation calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/native_error.hpp"
#include "noise/secure.hpp"

namespace vorn {

// KeyLabel texts: the names of key arguments in messages.
namespace KeyLabel {
inline constexpr std::string_view LocalPrivate = "local private key";
inline constexpr std::string_view LocalPublic = "local public key";
inline constexpr std::string_view ResponderPublic = "responder public key";
inline constexpr std::string_view InitiatorPublic = "initiator public key";
inline constexpr std::string_view InitiatorEphemeral = "initiator ephemeral private key";
inline constexpr std::string_view ResponderEphemeral = "responder ephemeral private key";
}  // namespace KeyLabel

// checkKeyLength succeeds for a 32-byte key and otherwise fails with
// "<label> must be 32 bytes".
NativeResult<void> checkKeyLength(std::string_view label, std::span<const uint8_t> key);

// checkLocalKeyPair checks both lengths, derives X25519(priv, 9) from a
// scratch copy that is wiped on every path, and compares it in constant time
// with `pub`. Gives the derived public key, or fails with the length texts or
// "local public key does not match local private key".
NativeResult<noise::Bytes32> checkLocalKeyPair(std::span<const uint8_t> priv, std::span<const uint8_t> pub);

}  // namespace vorn
