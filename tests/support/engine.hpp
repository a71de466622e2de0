// Helpers of the engine tests: the public vector folder, building one side of
// a handshake, and one-call wrappers around handshake and transport steps
// that own their output buffers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "noise/handshake_state.hpp"
#include "noise/protocol.hpp"
#include "noise/transport_state.hpp"
#include "setup/guarded_x25519.hpp"
#include "support/bytes.hpp"
#include "support/libcrypto.hpp"

namespace vorn::test {

// loadVectorFile parses one file of the public vector folder; nullopt when
// the folder or the file is absent (a user's clone has no vectors).
inline std::optional<nlohmann::json> loadVectorFile(std::string_view name) {
    const std::filesystem::path path = std::filesystem::path(VORN_VECTORS_DIR) / name;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in);
}

inline std::string missingVectorsMessage(std::string_view name) {
    return std::string(name) + " not found in VORN_VECTORS_DIR (" + VORN_VECTORS_DIR +
           "); public vector cases skipped";
}

// PartyKeys: what one side of a handshake is built from. Absent keys are not
// given to the engine at all.
struct PartyKeys {
    Bytes prologue;
    std::optional<Bytes> localStatic;   // private
    std::optional<Bytes> remoteStatic;  // public
    std::optional<Bytes> ephemeral;     // private, fixed
};

// buildParty builds one side through `resolver`, by default the guarded
// resolver every session of the library is built with. Fails with the
// engine's parse or build error.
inline noise::Result<noise::HandshakeState> buildParty(
    std::string_view protocol, noise::Role role, const PartyKeys& keys,
    std::unique_ptr<noise::Resolver> resolver = std::make_unique<GuardedResolver>()) {
    auto params = noise::parseProtocolName(protocol);
    if (!params) return Failure{params.error()};
    noise::HandshakeConfig config(std::move(params.value()), std::move(resolver));
    if (auto set = config.setPrologue(keys.prologue); !set) return Failure{set.error()};
    if (keys.localStatic) {
        if (auto set = config.setLocalPrivateKey(*keys.localStatic); !set) return Failure{set.error()};
    }
    if (keys.remoteStatic) {
        if (auto set = config.setRemotePublicKey(*keys.remoteStatic); !set) return Failure{set.error()};
    }
    if (keys.ephemeral) {
        if (auto set = config.setFixedEphemeral(toKey(*keys.ephemeral)); !set) return Failure{set.error()};
    }
    return std::move(config).build(role);
}

// collect runs one engine step on a zero-filled buffer of `capacity` bytes
// and gives back the bytes the step reports as written; libcrypto's error
// queue must be empty afterwards, whatever the step gave.
template <class Step>
noise::Result<Bytes> collect(std::size_t capacity, Step&& step) {
    Bytes out(capacity, 0);
    noise::Result<std::size_t> n = step(std::span<uint8_t>(out));
    requireEmptyErrorQueue("an engine step");
    if (!n) return Failure{n.error()};
    out.resize(*n);
    return out;
}

// Handshake steps get the largest message size, as the library gives them.
inline noise::Result<Bytes> writeMessage(noise::HandshakeState& hs, std::span<const uint8_t> payload) {
    return collect(noise::MAX_MESSAGE, [&](std::span<uint8_t> out) { return hs.writeMessage(payload, out); });
}
inline noise::Result<Bytes> readMessage(noise::HandshakeState& hs, std::span<const uint8_t> message) {
    return collect(noise::MAX_MESSAGE, [&](std::span<uint8_t> out) { return hs.readMessage(message, out); });
}

// Transport steps get exactly the sizes the library gives them.
inline noise::Result<Bytes> seal(noise::TransportState& ts, std::span<const uint8_t> plaintext) {
    return collect(plaintext.size() + noise::TAGLEN,
                   [&](std::span<uint8_t> out) { return ts.writeMessage(plaintext, out); });
}
inline noise::Result<Bytes> open(noise::TransportState& ts, std::span<const uint8_t> ciphertext) {
    return collect(ciphertext.size(), [&](std::span<uint8_t> out) { return ts.readMessage(ciphertext, out); });
}

}  // namespace vorn::test
