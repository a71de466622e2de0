// The operations on an existing session. Each runs under the registry lock,
// through withSession, on the stored session in place, and writes its result
// into memory its caller owns: a call's buffers are made before the lock is
// taken and none of them moves (operations/array_call.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/native_error.hpp"
#include "common/texts.hpp"
#include "noise/primitives.hpp"
#include "registry/session.hpp"

namespace vorn {

// Every handshake message of KK and NK is the sender's ephemeral key, then
// the payload and its tag.
inline constexpr std::size_t HANDSHAKE_OVERHEAD = noise::DHLEN + noise::TAGLEN;
inline constexpr std::size_t MAX_PAYLOAD = noise::MAX_MESSAGE - HANDSHAKE_OVERHEAD;
inline constexpr std::size_t MAX_PLAINTEXT = noise::MAX_MESSAGE - noise::TAGLEN;

// writeHandshake writes the next handshake message, carrying `payload`, into
// `message` (noise::MAX_MESSAGE zero-filled bytes: the engine's room) and
// gives its length, payload + HANDSHAKE_OVERHEAD; after the last message the
// session switches to transport. Fails with the state's text, "Noise
// handshake write attempted out of turn" or the engine's failure, leaving the
// session as it was; a failed switch leaves it Closed.
NativeResult<std::size_t> writeHandshake(NoiseSession& session, std::span<const uint8_t> payload,
                                         std::span<uint8_t> message);
// readHandshake reads a received handshake message and writes its payload
// into `payload` (noise::MAX_MESSAGE zero-filled bytes), giving its length,
// message - HANDSHAKE_OVERHEAD; after the last message the session switches
// to transport. Fails with "Noise handshake message exceeds 65535 bytes"
// before anything else, then as writeHandshake does.
NativeResult<std::size_t> readHandshake(NoiseSession& session, std::span<const uint8_t> message,
                                        std::span<uint8_t> payload);
// handshakeHash copies the captured hash into `out`, or fails with "Noise
// handshake is not complete".
NativeResult<void> handshakeHash(NoiseSession& session, std::span<uint8_t, noise::HASHLEN> out);
// encryptTransport seals one transport message into `message`, exactly 16
// bytes longer than `plaintext`; it may start where `plaintext` does, so that
// the plaintext is sealed where it lies. Fails with "Noise plaintext exceeds
// transport limit" before anything else, then with the state's text or the
// engine's failure; the nonce then stays.
inline NativeResult<std::size_t> encryptTransport(NoiseSession& session, std::span<const uint8_t> plaintext,
                                                  std::span<uint8_t> message);
// decryptTransport opens one transport message into `plaintext`, at least 16
// bytes shorter than `message`; it may start where `message` does. Fails
// with "Noise ciphertext exceeds transport limit" before anything else, then
// with the state's text or the engine's failure ("decrypt error" for a
// message that does not authenticate); the nonce then stays.
inline NativeResult<std::size_t> decryptTransport(NoiseSession& session, std::span<const uint8_t> message,
                                                  std::span<uint8_t> plaintext);
// rekeyOutgoing / rekeyIncoming renew the key of the sending / receiving
// CipherState; the nonce is kept. Fail only with the state's text.
NativeResult<void> rekeyOutgoing(NoiseSession& session);
NativeResult<void> rekeyIncoming(NoiseSession& session);

// ARGUMENT_LIMIT<op> is the longest argument the operation `op` takes, its
// one definition: the operation refuses a longer one by it, and its caller
// sizes its buffers by it (operations/array_call.hpp), so the two cannot
// disagree. An operation without one has no limit to ask for; asking does
// not compile. readHandshake, encryptTransport and decryptTransport refuse a
// longer argument before anything else; writeHandshake only where the
// engine finds that the message would not fit, after its key agreements.
template <auto Operation>
extern const std::size_t ARGUMENT_LIMIT;
template <>
inline constexpr std::size_t ARGUMENT_LIMIT<writeHandshake> = MAX_PAYLOAD;
template <>
inline constexpr std::size_t ARGUMENT_LIMIT<readHandshake> = noise::MAX_MESSAGE;
template <>
inline constexpr std::size_t ARGUMENT_LIMIT<encryptTransport> = MAX_PLAINTEXT;
template <>
inline constexpr std::size_t ARGUMENT_LIMIT<decryptTransport> = noise::MAX_MESSAGE;

// The transport operations are every transport call's work, defined here so
// that they inline into the frames; what only a failure needs is out of
// line (refusal, notInTransport, fromEngine).
inline NativeResult<std::size_t> encryptTransport(NoiseSession& session, std::span<const uint8_t> plaintext,
                                                  std::span<uint8_t> message) {
    if (plaintext.size() > ARGUMENT_LIMIT<encryptTransport>) [[unlikely]] return refusal(text::PLAINTEXT_TOO_LONG);
    auto transport = requireTransport(session);
    if (!transport) [[unlikely]] return Failure{std::move(transport).error()};

    auto written = (*transport)->writeMessage(plaintext, message);
    if (!written) [[unlikely]] return Failure{fromEngine(written.error())};
    return *written;
}

inline NativeResult<std::size_t> decryptTransport(NoiseSession& session, std::span<const uint8_t> message,
                                                  std::span<uint8_t> plaintext) {
    if (message.size() > ARGUMENT_LIMIT<decryptTransport>) [[unlikely]] return refusal(text::CIPHERTEXT_TOO_LONG);
    auto transport = requireTransport(session);
    if (!transport) [[unlikely]] return Failure{std::move(transport).error()};

    // On failure nothing of `plaintext` is read: the engine wipes what it
    // wrote there.
    auto read = (*transport)->readMessage(message, plaintext);
    if (!read) [[unlikely]] return Failure{fromEngine(read.error())};
    return *read;
}

}  // namespace vorn
