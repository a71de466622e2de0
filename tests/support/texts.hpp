// What the tests expect the library to say and to send, written out here
// rather than taken from the sources, so that a text, a name or a size the
// code changes or invents shows up as a failure: the failure texts the C++
// tests meet, at the boundary and below it, the two protocol names, the
// prologue and the handshake overhead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace vorn::test {

inline constexpr std::string_view NOISE_KK = "Noise_KK_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::string_view NOISE_NK = "Noise_NK_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::string_view SYNC_PROLOGUE = "tovan-sync-v1";

// HANDSHAKE_OVERHEAD: what each handshake message adds to its payload, the
// ephemeral key and the payload's tag.
inline constexpr std::size_t HANDSHAKE_OVERHEAD = 48;
inline constexpr std::size_t LARGEST_HANDSHAKE_PAYLOAD = 65535 - HANDSHAKE_OVERHEAD;

// The boundary's conversions.
inline constexpr std::string_view NULL_NEW_ARRAY = "Null pointer in NewByteArray result";
// Registry.
inline constexpr std::string_view INVALID_HANDLE = "Noise session handle is invalid or closed";
// Session states and the switch to transport mode.
inline constexpr std::string_view ALREADY_COMPLETE = "Noise handshake is already complete";
inline constexpr std::string_view SESSION_CLOSED = "Noise session is closed";
inline constexpr std::string_view NOT_COMPLETE = "Noise handshake is not complete";
inline constexpr std::string_view HASH_LENGTH = "Noise handshake hash must be 32 bytes";
// Key checks at creation.
inline constexpr std::string_view LOCAL_PRIVATE_LENGTH = "local private key must be 32 bytes";
inline constexpr std::string_view LOCAL_PUBLIC_LENGTH = "local public key must be 32 bytes";
inline constexpr std::string_view RESPONDER_PUBLIC_LENGTH = "responder public key must be 32 bytes";
inline constexpr std::string_view INITIATOR_PUBLIC_LENGTH = "initiator public key must be 32 bytes";
inline constexpr std::string_view INITIATOR_EPHEMERAL_LENGTH = "initiator ephemeral private key must be 32 bytes";
inline constexpr std::string_view RESPONDER_EPHEMERAL_LENGTH = "responder ephemeral private key must be 32 bytes";
inline constexpr std::string_view KEY_MISMATCH = "local public key does not match local private key";
// Handshake and transport operations.
inline constexpr std::string_view WRITE_OUT_OF_TURN = "Noise handshake write attempted out of turn";
inline constexpr std::string_view READ_OUT_OF_TURN = "Noise handshake read attempted out of turn";
inline constexpr std::string_view MESSAGE_TOO_LONG = "Noise handshake message exceeds 65535 bytes";
inline constexpr std::string_view PLAINTEXT_TOO_LONG = "Noise plaintext exceeds transport limit";
inline constexpr std::string_view CIPHERTEXT_TOO_LONG = "Noise ciphertext exceeds transport limit";

// The Noise engine's failures, each kind with its sub-kinds.
inline constexpr std::string_view PATTERN_TOO_FEW_PARAMETERS = "pattern error: TooFewParameters";
inline constexpr std::string_view PATTERN_TOO_MANY_PARAMETERS = "pattern error: TooManyParameters";
inline constexpr std::string_view PATTERN_UNSUPPORTED_HANDSHAKE_TYPE = "pattern error: UnsupportedHandshakeType";
inline constexpr std::string_view PATTERN_UNSUPPORTED_BASE_TYPE = "pattern error: UnsupportedBaseType";
inline constexpr std::string_view PATTERN_UNSUPPORTED_HASH_TYPE = "pattern error: UnsupportedHashType";
inline constexpr std::string_view PATTERN_UNSUPPORTED_DH_TYPE = "pattern error: UnsupportedDhType";
inline constexpr std::string_view PATTERN_UNSUPPORTED_CIPHER_TYPE = "pattern error: UnsupportedCipherType";
inline constexpr std::string_view PATTERN_INVALID_PSK = "pattern error: InvalidPsk";
inline constexpr std::string_view PATTERN_DUPLICATE_MODIFIER = "pattern error: DuplicateModifier";
inline constexpr std::string_view PATTERN_UNSUPPORTED_MODIFIER = "pattern error: UnsupportedModifier";
inline constexpr std::string_view INIT_VALIDATE_KEY_LENGTHS = "initialization error: ValidateKeyLengths";
inline constexpr std::string_view INIT_VALIDATE_PSK_LENGTHS = "initialization error: ValidatePskLengths";
inline constexpr std::string_view INIT_VALIDATE_CIPHER_TYPES = "initialization error: ValidateCipherTypes";
inline constexpr std::string_view INIT_GET_RNG_IMPL = "initialization error: GetRngImpl";
inline constexpr std::string_view INIT_GET_DH_IMPL = "initialization error: GetDhImpl";
inline constexpr std::string_view INIT_GET_CIPHER_IMPL = "initialization error: GetCipherImpl";
inline constexpr std::string_view INIT_GET_HASH_IMPL = "initialization error: GetHashImpl";
inline constexpr std::string_view INIT_VALIDATE_PSK_POSITION = "initialization error: ValidatePskPosition";
inline constexpr std::string_view INIT_PARAMETER_OVERWRITE = "initialization error: ParameterOverwrite";
inline constexpr std::string_view PREREQ_LOCAL_PRIVATE_KEY = "prerequisite error: LocalPrivateKey";
inline constexpr std::string_view PREREQ_REMOTE_PUBLIC_KEY = "prerequisite error: RemotePublicKey";
inline constexpr std::string_view STATE_MISSING_KEY_MATERIAL = "state error: MissingKeyMaterial";
inline constexpr std::string_view STATE_MISSING_PSK = "state error: MissingPsk";
inline constexpr std::string_view STATE_NOT_TURN_TO_WRITE = "state error: NotTurnToWrite";
inline constexpr std::string_view STATE_NOT_TURN_TO_READ = "state error: NotTurnToRead";
inline constexpr std::string_view STATE_HANDSHAKE_NOT_FINISHED = "state error: HandshakeNotFinished";
inline constexpr std::string_view STATE_HANDSHAKE_ALREADY_FINISHED = "state error: HandshakeAlreadyFinished";
inline constexpr std::string_view STATE_ONE_WAY = "state error: OneWay";
inline constexpr std::string_view STATE_EXHAUSTED = "state error: Exhausted";
inline constexpr std::string_view INPUT_ERROR = "input error";
inline constexpr std::string_view DH_ERROR = "diffie-hellman error";
inline constexpr std::string_view DECRYPT_ERROR = "decrypt error";
inline constexpr std::string_view RNG_ERROR = "RNG error";

// SYSTEM_TEXTS: every text above; the fuzz targets and the multi-threaded
// stress test judge a failure they cannot predict by it.
inline constexpr std::string_view SYSTEM_TEXTS[] = {
    INVALID_HANDLE,
    ALREADY_COMPLETE,
    SESSION_CLOSED,
    NOT_COMPLETE,
    HASH_LENGTH,
    LOCAL_PRIVATE_LENGTH,
    LOCAL_PUBLIC_LENGTH,
    RESPONDER_PUBLIC_LENGTH,
    INITIATOR_PUBLIC_LENGTH,
    INITIATOR_EPHEMERAL_LENGTH,
    RESPONDER_EPHEMERAL_LENGTH,
    KEY_MISMATCH,
    WRITE_OUT_OF_TURN,
    READ_OUT_OF_TURN,
    MESSAGE_TOO_LONG,
    PLAINTEXT_TOO_LONG,
    CIPHERTEXT_TOO_LONG,
    PATTERN_TOO_FEW_PARAMETERS,
    PATTERN_TOO_MANY_PARAMETERS,
    PATTERN_UNSUPPORTED_HANDSHAKE_TYPE,
    PATTERN_UNSUPPORTED_BASE_TYPE,
    PATTERN_UNSUPPORTED_HASH_TYPE,
    PATTERN_UNSUPPORTED_DH_TYPE,
    PATTERN_UNSUPPORTED_CIPHER_TYPE,
    PATTERN_INVALID_PSK,
    PATTERN_DUPLICATE_MODIFIER,
    PATTERN_UNSUPPORTED_MODIFIER,
    INIT_VALIDATE_KEY_LENGTHS,
    INIT_VALIDATE_PSK_LENGTHS,
    INIT_VALIDATE_CIPHER_TYPES,
    INIT_GET_RNG_IMPL,
    INIT_GET_DH_IMPL,
    INIT_GET_CIPHER_IMPL,
    INIT_GET_HASH_IMPL,
    INIT_VALIDATE_PSK_POSITION,
    INIT_PARAMETER_OVERWRITE,
    PREREQ_LOCAL_PRIVATE_KEY,
    PREREQ_REMOTE_PUBLIC_KEY,
    STATE_MISSING_KEY_MATERIAL,
    STATE_MISSING_PSK,
    STATE_NOT_TURN_TO_WRITE,
    STATE_NOT_TURN_TO_READ,
    STATE_HANDSHAKE_NOT_FINISHED,
    STATE_HANDSHAKE_ALREADY_FINISHED,
    STATE_ONE_WAY,
    STATE_EXHAUSTED,
    INPUT_ERROR,
    DH_ERROR,
    DECRYPT_ERROR,
    RNG_ERROR,
};

// isSystemText says whether `text` is exactly one of SYSTEM_TEXTS.
constexpr bool isSystemText(std::string_view text) {
    return std::find(std::begin(SYSTEM_TEXTS), std::end(SYSTEM_TEXTS), text) != std::end(SYSTEM_TEXTS);
}

}  // namespace vorn::test
