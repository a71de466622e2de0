// SYSTEM_TEXTS: every failure text the layers below the JNI boundary can
// produce, written out literally rather than taken from the sources, so that
// a text changed or invented by the code shows up as a foreign one. The fuzz
// targets and the multi-threaded stress test both judge failures by it.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace vorn::texts {

inline constexpr std::string_view SYSTEM_TEXTS[] = {
    // Registry.
    "Noise session handle is invalid or closed",
    // Session states and the switch to transport mode.
    "Noise handshake is already complete",
    "Noise session is closed",
    "Noise handshake is not complete",
    "Noise handshake hash must be 32 bytes",
    // Key checks at creation.
    "local private key must be 32 bytes",
    "local public key must be 32 bytes",
    "responder public key must be 32 bytes",
    "initiator public key must be 32 bytes",
    "initiator ephemeral private key must be 32 bytes",
    "responder ephemeral private key must be 32 bytes",
    "local public key does not match local private key",
    // Handshake and transport operations.
    "Noise handshake write attempted out of turn",
    "Noise handshake read attempted out of turn",
    "Noise handshake message exceeds 65535 bytes",
    "Noise plaintext exceeds transport limit",
    "Noise ciphertext exceeds transport limit",
    // The Noise engine's failures, each kind with its sub-kinds.
    "pattern error: TooFewParameters",
    "pattern error: TooManyParameters",
    "pattern error: UnsupportedHandshakeType",
    "pattern error: UnsupportedBaseType",
    "pattern error: UnsupportedHashType",
    "pattern error: UnsupportedDhType",
    "pattern error: UnsupportedCipherType",
    "pattern error: InvalidPsk",
    "pattern error: DuplicateModifier",
    "pattern error: UnsupportedModifier",
    "initialization error: ValidateKeyLengths",
    "initialization error: ValidatePskLengths",
    "initialization error: ValidateCipherTypes",
    "initialization error: GetRngImpl",
    "initialization error: GetDhImpl",
    "initialization error: GetCipherImpl",
    "initialization error: GetHashImpl",
    "initialization error: ValidatePskPosition",
    "initialization error: ParameterOverwrite",
    "prerequisite error: LocalPrivateKey",
    "prerequisite error: RemotePublicKey",
    "state error: MissingKeyMaterial",
    "state error: MissingPsk",
    "state error: NotTurnToWrite",
    "state error: NotTurnToRead",
    "state error: HandshakeNotFinished",
    "state error: HandshakeAlreadyFinished",
    "state error: OneWay",
    "state error: Exhausted",
    "input error",
    "diffie-hellman error",
    "decrypt error",
    "RNG error",
};

inline constexpr std::string_view INVALID_HANDLE = SYSTEM_TEXTS[0];

// isSystemText says whether `text` is exactly one of the texts above.
constexpr bool isSystemText(std::string_view text) {
    return std::find(std::begin(SYSTEM_TEXTS), std::end(SYSTEM_TEXTS), text) != std::end(SYSTEM_TEXTS);
}

}  // namespace vorn::texts
