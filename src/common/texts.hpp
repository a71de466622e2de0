// Every text of the library's own failures that Java can see, each defined
// here once. (The engine renders the texts of its failures itself, in
// noise/error.cpp.) All are plain ASCII on one line, without a full stop.
#pragma once

#include <string_view>

namespace vorn {

namespace text {
inline constexpr std::string_view INVALID_HANDLE = "Noise session handle is invalid or closed";
inline constexpr std::string_view NOT_COMPLETE = "Noise handshake is not complete";
inline constexpr std::string_view ALREADY_COMPLETE = "Noise handshake is already complete";
inline constexpr std::string_view SESSION_CLOSED = "Noise session is closed";
inline constexpr std::string_view WRITE_OUT_OF_TURN = "Noise handshake write attempted out of turn";
inline constexpr std::string_view READ_OUT_OF_TURN = "Noise handshake read attempted out of turn";
inline constexpr std::string_view MESSAGE_TOO_LONG = "Noise handshake message exceeds 65535 bytes";
inline constexpr std::string_view PLAINTEXT_TOO_LONG = "Noise plaintext exceeds transport limit";
inline constexpr std::string_view CIPHERTEXT_TOO_LONG = "Noise ciphertext exceeds transport limit";
inline constexpr std::string_view KEY_MISMATCH = "local public key does not match local private key";
// A key of the wrong length: its KeyLabel, then this.
inline constexpr std::string_view WRONG_KEY_LENGTH = " must be 32 bytes";
// A null array: this, then the argument's label.
inline constexpr std::string_view NULL_POINTER = "Null pointer in ";
// The label of NewByteArray's null result, which is not an argument.
inline constexpr std::string_view NEW_ARRAY_RESULT = "NewByteArray result";
}  // namespace text

// KeyLabel: the names of the key arguments.
namespace KeyLabel {
inline constexpr std::string_view LOCAL_PRIVATE = "local private key";
inline constexpr std::string_view LOCAL_PUBLIC = "local public key";
inline constexpr std::string_view RESPONDER_PUBLIC = "responder public key";
inline constexpr std::string_view INITIATOR_PUBLIC = "initiator public key";
inline constexpr std::string_view INITIATOR_EPHEMERAL = "initiator ephemeral private key";
inline constexpr std::string_view RESPONDER_EPHEMERAL = "responder ephemeral private key";
}  // namespace KeyLabel

// ArgLabel: the names of the operations' array arguments.
namespace ArgLabel {
inline constexpr std::string_view PAYLOAD = "payload";
inline constexpr std::string_view HANDSHAKE_MESSAGE = "handshake message";
inline constexpr std::string_view PLAINTEXT = "plaintext";
inline constexpr std::string_view CIPHERTEXT = "ciphertext";
}  // namespace ArgLabel

}  // namespace vorn
