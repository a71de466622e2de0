// Engine failures: a kind and, for four kinds, a sub-kind. text() renders the
// exact message the library passes on to Java. The sub-kinds are the whole
// published set of names; those marked "never produced" belong to features
// this engine does not offer (pre-shared keys, one-way patterns) and are
// kept only so that the set of texts is complete.
#pragma once

#include <cstdint>
#include <string>

#include "base/expected.hpp"

namespace vorn::noise {

enum class ErrorKind : uint8_t { Pattern, Init, Prereq, State, Input, Dh, Decrypt, Rng };

enum class PatternProblem : uint8_t {
    TooFewParameters,
    TooManyParameters,
    UnsupportedHandshakeType,
    UnsupportedBaseType,
    UnsupportedHashType,
    UnsupportedDhType,
    UnsupportedCipherType,
    InvalidPsk,         // never produced
    DuplicateModifier,  // never produced
    UnsupportedModifier,
};

enum class InitStage : uint8_t {
    ValidateKeyLengths,
    ValidatePskLengths,   // never produced
    ValidateCipherTypes,  // never produced
    GetRngImpl,
    GetDhImpl,
    GetCipherImpl,
    GetHashImpl,
    ValidatePskPosition,  // never produced
    ParameterOverwrite,
};

enum class Prerequisite : uint8_t { LocalPrivateKey, RemotePublicKey };

enum class StateProblem : uint8_t {
    MissingKeyMaterial,
    MissingPsk,  // never produced
    NotTurnToWrite,
    NotTurnToRead,
    HandshakeNotFinished,
    HandshakeAlreadyFinished,
    OneWay,  // never produced
    Exhausted,
};

class Error {
public:
    static Error pattern(PatternProblem p) { return {ErrorKind::Pattern, static_cast<uint8_t>(p)}; }
    static Error init(InitStage s) { return {ErrorKind::Init, static_cast<uint8_t>(s)}; }
    static Error prereq(Prerequisite p) { return {ErrorKind::Prereq, static_cast<uint8_t>(p)}; }
    static Error state(StateProblem p) { return {ErrorKind::State, static_cast<uint8_t>(p)}; }
    static Error input() { return {ErrorKind::Input, 0}; }
    static Error dh() { return {ErrorKind::Dh, 0}; }
    static Error decrypt() { return {ErrorKind::Decrypt, 0}; }
    static Error rng() { return {ErrorKind::Rng, 0}; }

    ErrorKind kind() const noexcept { return kind_; }
    uint8_t subKind() const noexcept { return sub_; }
    bool operator==(const Error&) const = default;

    // text gives the failure's message, for example "state error: Exhausted"
    // or "decrypt error".
    std::string text() const;

private:
    Error(ErrorKind kind, uint8_t sub) : kind_(kind), sub_(sub) {}
    ErrorKind kind_;
    uint8_t sub_;
};

template <class T>
using Result = Expected<T, Error>;

}  // namespace vorn::noise
