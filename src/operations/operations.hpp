// The operations on an existing session. Each runs under the registry lock,
// through withSession, on the stored session in place.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.hpp"
#include "common/native_error.hpp"
#include "noise/primitives.hpp"
#include "registry/session.hpp"

namespace vorn {

// Every handshake message of KK and NK is the sender's ephemeral key, then
// the payload and its tag.
inline constexpr std::size_t HANDSHAKE_OVERHEAD = noise::DHLEN + noise::TAGLEN;
inline constexpr std::size_t MAX_PAYLOAD = noise::MAX_MESSAGE - HANDSHAKE_OVERHEAD;
inline constexpr std::size_t MAX_PLAINTEXT = noise::MAX_MESSAGE - noise::TAGLEN;

// writeHandshake gives the next handshake message carrying `payload`
// (payload + HANDSHAKE_OVERHEAD bytes) and switches to transport after the
// last one.
NativeResult<ByteBuffer> writeHandshake(NoiseSession& session, std::span<const uint8_t> payload);
// readHandshake gives the payload of a received handshake message and
// switches to transport after the last one.
NativeResult<ByteBuffer> readHandshake(NoiseSession& session, std::span<const uint8_t> message);
// handshakeHash gives a fresh 32-byte copy of the captured hash, or fails
// with "Noise handshake is not complete".
NativeResult<ByteBuffer> handshakeHash(NoiseSession& session);
// encryptTransport seals one transport message (plaintext + 16 bytes).
NativeResult<ByteBuffer> encryptTransport(NoiseSession& session, std::span<const uint8_t> plaintext);
// decryptTransport opens one transport message (ciphertext - 16 bytes).
NativeResult<ByteBuffer> decryptTransport(NoiseSession& session, std::span<const uint8_t> ciphertext);
// rekeyOutgoing / rekeyIncoming renew the key of the sending / receiving
// CipherState; the nonce is kept.
NativeResult<void> rekeyOutgoing(NoiseSession& session);
NativeResult<void> rekeyIncoming(NoiseSession& session);

}  // namespace vorn
