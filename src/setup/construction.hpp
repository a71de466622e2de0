// Construction of KK and NK sessions in both roles. No lock is taken here;
// the caller hands the result to insertSession.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/native_error.hpp"
#include "noise/handshake_state.hpp"
#include "registry/session.hpp"

namespace vorn {

inline constexpr std::array<uint8_t, 13> PROLOGUE = {'t', 'o', 'v', 'a', 'n', '-', 's', 'y', 'n', 'c', '-', 'v', '1'};
inline constexpr std::string_view KK_PROTOCOL = "Noise_KK_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::string_view NK_PROTOCOL = "Noise_NK_25519_ChaChaPoly_BLAKE2s";

// An absent fixed ephemeral key means the engine draws a fresh one; the
// test variants pass one.
using OptionalKey = std::optional<std::span<const uint8_t>>;

// newHandshakeConfig gives a configuration with GuardedResolver and PROLOGUE
// and no keys; a refused prologue is a broken invariant.
noise::HandshakeConfig newHandshakeConfig(noise::HandshakeParams params);

// Each routine checks its keys in the fixed order, then builds the session in
// the Handshake state; the first failure is returned and nothing is kept.
NativeResult<NoiseSession> createKkInitiator(std::span<const uint8_t> localPrivate, std::span<const uint8_t> localPublic,
                                             std::span<const uint8_t> responderPublic, OptionalKey ephemeral);
NativeResult<NoiseSession> createKkResponder(std::span<const uint8_t> localPrivate, std::span<const uint8_t> localPublic,
                                             std::span<const uint8_t> initiatorPublic, OptionalKey ephemeral);
NativeResult<NoiseSession> createNkInitiator(std::span<const uint8_t> responderPublic, OptionalKey ephemeral);
NativeResult<NoiseSession> createNkResponder(std::span<const uint8_t> localPrivate, std::span<const uint8_t> localPublic,
                                             OptionalKey ephemeral);

}  // namespace vorn
