#include "noise/protocol.hpp"

#include <vector>

namespace vorn::noise {

namespace {

constexpr Token KK_MESSAGE_1[] = {Token::E, Token::ES, Token::SS};
constexpr Token KK_MESSAGE_2[] = {Token::E, Token::EE, Token::SE};
constexpr std::span<const Token> KK_MESSAGES[] = {KK_MESSAGE_1, KK_MESSAGE_2};
constexpr HandshakePattern KK{"KK", true, true, KK_MESSAGES};

constexpr Token NK_MESSAGE_1[] = {Token::E, Token::ES};
constexpr Token NK_MESSAGE_2[] = {Token::E, Token::EE};
constexpr std::span<const Token> NK_MESSAGES[] = {NK_MESSAGE_1, NK_MESSAGE_2};
constexpr HandshakePattern NK{"NK", false, true, NK_MESSAGES};

}  // namespace

const HandshakePattern& patternKK() { return KK; }
const HandshakePattern& patternNK() { return NK; }

namespace {

// Splits on '_' into at most six parts, so that "too many" is still seen.
std::vector<std::string_view> splitName(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (parts.size() < 6) {
        const std::size_t end = name.find('_', start);
        parts.push_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

Result<const HandshakePattern*> parsePattern(std::string_view text) {
    for (const HandshakePattern* p : {&patternKK(), &patternNK()}) {
        if (text == p->name) return p;
    }
    // A known base pattern followed by anything is a modifier we do not offer
    // (psk0, fallback, ...).
    for (const HandshakePattern* p : {&patternKK(), &patternNK()}) {
        if (text.size() > p->name.size() && text.substr(0, p->name.size()) == p->name) {
            return Failure{Error::pattern(PatternProblem::UnsupportedModifier)};
        }
    }
    return Failure{Error::pattern(PatternProblem::UnsupportedHandshakeType)};
}

}  // namespace

Result<HandshakeParams> parseProtocolName(std::string_view name) {
    const auto parts = splitName(name);
    if (parts.size() < 5) return Failure{Error::pattern(PatternProblem::TooFewParameters)};
    if (parts.size() > 5) return Failure{Error::pattern(PatternProblem::TooManyParameters)};
    if (parts[0] != "Noise") return Failure{Error::pattern(PatternProblem::UnsupportedBaseType)};

    auto pattern = parsePattern(parts[1]);
    if (!pattern) return Failure{pattern.error()};

    DhChoice dh;
    if (parts[2] == "25519") dh = DhChoice::Curve25519;
    else if (parts[2] == "448") dh = DhChoice::Curve448;
    else return Failure{Error::pattern(PatternProblem::UnsupportedDhType)};

    CipherChoice cipher;
    if (parts[3] == "ChaChaPoly") cipher = CipherChoice::ChaChaPoly;
    else if (parts[3] == "AESGCM") cipher = CipherChoice::AesGcm;
    else return Failure{Error::pattern(PatternProblem::UnsupportedCipherType)};

    HashChoice hash;
    if (parts[4] == "BLAKE2s") hash = HashChoice::Blake2s;
    else if (parts[4] == "BLAKE2b") hash = HashChoice::Blake2b;
    else if (parts[4] == "SHA256") hash = HashChoice::Sha256;
    else if (parts[4] == "SHA512") hash = HashChoice::Sha512;
    else return Failure{Error::pattern(PatternProblem::UnsupportedHashType)};

    return HandshakeParams{std::string(name), *pattern, dh, cipher, hash};
}

}  // namespace vorn::noise
