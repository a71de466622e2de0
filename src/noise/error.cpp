#include "noise/error.hpp"

#include <array>
#include <string_view>

#include "base/fatal.hpp"

namespace vorn::noise {

namespace {

// Each table lists the names of one sub-kind enumeration in its order; the
// assertions tie each table's length to its enumeration's last value.
constexpr std::array<std::string_view, 10> PATTERN_NAMES = {
    "TooFewParameters",    "TooManyParameters",     "UnsupportedHandshakeType", "UnsupportedBaseType",
    "UnsupportedHashType", "UnsupportedDhType",     "UnsupportedCipherType",    "InvalidPsk",
    "DuplicateModifier",   "UnsupportedModifier"};
constexpr std::array<std::string_view, 9> INIT_NAMES = {
    "ValidateKeyLengths", "ValidatePskLengths", "ValidateCipherTypes", "GetRngImpl",       "GetDhImpl",
    "GetCipherImpl",      "GetHashImpl",        "ValidatePskPosition", "ParameterOverwrite"};
constexpr std::array<std::string_view, 2> PREREQ_NAMES = {"LocalPrivateKey", "RemotePublicKey"};
constexpr std::array<std::string_view, 8> STATE_NAMES = {
    "MissingKeyMaterial", "MissingPsk",         "NotTurnToWrite", "NotTurnToRead", "HandshakeNotFinished",
    "HandshakeAlreadyFinished", "OneWay", "Exhausted"};

template <class Enum, std::size_t N>
constexpr bool covers(const std::array<std::string_view, N>&, Enum last) {
    return static_cast<std::size_t>(last) + 1 == N;
}
static_assert(covers(PATTERN_NAMES, PatternProblem::UnsupportedModifier));
static_assert(covers(INIT_NAMES, InitStage::ParameterOverwrite));
static_assert(covers(PREREQ_NAMES, Prerequisite::RemotePublicKey));
static_assert(covers(STATE_NAMES, StateProblem::Exhausted));

// withSubKind renders a sub-kind; `sub` comes from an enumeration whose
// table is `names`, so it is always in range.
template <std::size_t N>
std::string withSubKind(std::string_view prefix, const std::array<std::string_view, N>& names, uint8_t sub) {
    if (sub >= N) fatalInvariant("an engine error's sub-kind has a name");
    std::string text(prefix);
    text += names[sub];
    return text;
}

}  // namespace

std::string Error::text() const {
    switch (kind_) {
        case ErrorKind::Pattern: return withSubKind("pattern error: ", PATTERN_NAMES, sub_);
        case ErrorKind::Init: return withSubKind("initialization error: ", INIT_NAMES, sub_);
        case ErrorKind::Prereq: return withSubKind("prerequisite error: ", PREREQ_NAMES, sub_);
        case ErrorKind::State: return withSubKind("state error: ", STATE_NAMES, sub_);
        case ErrorKind::Input: return "input error";
        case ErrorKind::Dh: return "diffie-hellman error";
        case ErrorKind::Decrypt: return "decrypt error";
        case ErrorKind::Rng: return "RNG error";
    }
    fatalInvariant("an engine error has a kind");
}

}  // namespace vorn::noise
