// Protocol names and the handshake patterns the engine knows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "noise/error.hpp"

namespace vorn::noise {

enum class DhChoice : uint8_t { Curve25519, Curve448 };
enum class CipherChoice : uint8_t { ChaChaPoly, AesGcm };
enum class HashChoice : uint8_t { Blake2s, Blake2b, Sha256, Sha512 };

enum class Token : uint8_t { E, S, EE, ES, SE, SS };

// HandshakePattern: pre-message keys and the message patterns, from the
// initiator's first message on. Patterns are constant data that nothing
// destroys: a session points at its pattern until it is closed, and a thread
// may still take a handshake step while the process exits.
struct HandshakePattern {
    std::string_view name;
    bool initiatorPreStatic;  // "-> s" before the handshake
    bool responderPreStatic;  // "<- s" before the handshake
    std::span<const std::span<const Token>> messages;
};
static_assert(std::is_trivially_destructible_v<HandshakePattern>);

const HandshakePattern& patternKK();
const HandshakePattern& patternNK();

// HandshakeParams: what a protocol name selects.
struct HandshakeParams {
    std::string name;  // the full protocol name, hashed by InitializeSymmetric
    const HandshakePattern* pattern;
    DhChoice dh;
    CipherChoice cipher;
    HashChoice hash;
};

// parseProtocolName splits "Noise_<pattern>_<dh>_<cipher>_<hash>". Fails with
// a pattern error naming the first part it cannot accept.
Result<HandshakeParams> parseProtocolName(std::string_view name);

}  // namespace vorn::noise
