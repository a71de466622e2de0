#include "noise/error.hpp"

#include <array>
#include <string_view>

namespace vorn::noise {

namespace {

constexpr std::array<std::string_view, 10> kPatternNames = {
    "TooFewParameters",    "TooManyParameters",     "UnsupportedHandshakeType", "UnsupportedBaseType",
    "UnsupportedHashType", "UnsupportedDhType",     "UnsupportedCipherType",    "InvalidPsk",
    "DuplicateModifier",   "UnsupportedModifier"};
constexpr std::array<std::string_view, 9> kInitNames = {
    "ValidateKeyLengths", "ValidatePskLengths", "ValidateCipherTypes", "GetRngImpl",       "GetDhImpl",
    "GetCipherImpl",      "GetHashImpl",        "ValidatePskPosition", "ParameterOverwrite"};
constexpr std::array<std::string_view, 2> kPrereqNames = {"LocalPrivateKey", "RemotePublicKey"};
constexpr std::array<std::string_view, 8> kStateNames = {
    "MissingKeyMaterial", "MissingPsk",         "NotTurnToWrite", "NotTurnToRead", "HandshakeNotFinished",
    "HandshakeAlreadyFinished", "OneWay", "Exhausted"};

template <std::size_t N>
std::string withSubKind(std::string_view prefix, const std::array<std::string_view, N>& names, uint8_t sub) {
    std::string text(prefix);
    text += names[sub < N ? sub : 0];
    return text;
}

}  // namespace

std::string Error::text() const {
    switch (kind_) {
        case ErrorKind::Pattern: return withSubKind("pattern error: ", kPatternNames, sub_);
        case ErrorKind::Init: return withSubKind("initialization error: ", kInitNames, sub_);
        case ErrorKind::Prereq: return withSubKind("prerequisite error: ", kPrereqNames, sub_);
        case ErrorKind::State: return withSubKind("state error: ", kStateNames, sub_);
        case ErrorKind::Input: return "input error";
        case ErrorKind::Dh: return "diffie-hellman error";
        case ErrorKind::Decrypt: return "decrypt error";
        case ErrorKind::Rng: return "RNG error";
    }
    return "input error";
}

}  // namespace vorn::noise
