// Protocol names, the exact texts of engine failures, and the failures of
// building a handshake whose primitives or keys are missing.
#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.hpp"
#include "noise/error.hpp"
#include "noise/primitives.hpp"

namespace vorn::test {
namespace {

using noise::Error;

constexpr const char* kKK = "Noise_KK_25519_ChaChaPoly_BLAKE2s";
constexpr const char* kNK = "Noise_NK_25519_ChaChaPoly_BLAKE2s";

TEST(ParseProtocolName, AcceptsTheTwoNamesOfTheLibrary) {
    for (const char* name : {kKK, kNK}) {
        SCOPED_TRACE(name);
        auto params = noise::parseProtocolName(name);
        ASSERT_TRUE(params.ok()) << failureText(params);
        EXPECT_EQ(params->name, name);  // the whole name is what InitializeSymmetric hashes
        EXPECT_EQ(params->pattern, std::string_view(name) == kKK ? &noise::patternKK() : &noise::patternNK());
        EXPECT_EQ(params->dh, noise::DhChoice::Curve25519);
        EXPECT_EQ(params->cipher, noise::CipherChoice::ChaChaPoly);
        EXPECT_EQ(params->hash, noise::HashChoice::Blake2s);
    }
}

TEST(ParseProtocolName, RefusesOtherNamesWithTheFirstProblemFound) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"", "pattern error: TooFewParameters"},
        {"Noise_KK_25519_ChaChaPoly", "pattern error: TooFewParameters"},
        {"Noise_KK_25519_ChaChaPoly_BLAKE2s_", "pattern error: TooManyParameters"},
        {"Noise_KK_25519_ChaChaPoly_BLAKE2s_BLAKE2s", "pattern error: TooManyParameters"},
        {"Noisy_KK_25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedBaseType"},
        {"noise_KK_25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedBaseType"},
        {"Noise_XX_25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedHandshakeType"},
        {"Noise_kk_25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedHandshakeType"},
        {"Noise_K_25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedHandshakeType"},
        {"Noise__25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedHandshakeType"},
        {"Noise_KKpsk0_25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedModifier"},
        {"Noise_NKfallback_25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedModifier"},
        {"Noise_KK_25518_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedDhType"},
        {"Noise_KK_X25519_ChaChaPoly_BLAKE2s", "pattern error: UnsupportedDhType"},
        {"Noise_KK_25519_ChaCha20Poly1305_BLAKE2s", "pattern error: UnsupportedCipherType"},
        {"Noise_KK_25519_chachapoly_BLAKE2s", "pattern error: UnsupportedCipherType"},
        {"Noise_KK_25519_ChaChaPoly_BLAKE3", "pattern error: UnsupportedHashType"},
        {"Noise_KK_25519_ChaChaPoly_BLAKE2s ", "pattern error: UnsupportedHashType"},
        // Every part is wrong: the first one in the name is reported.
        {"Nope_XX_448x_AES_MD5", "pattern error: UnsupportedBaseType"},
        {"Noise_XX_448x_AES_MD5", "pattern error: UnsupportedHandshakeType"},
        {"Noise_KK_448x_AES_MD5", "pattern error: UnsupportedDhType"},
        {"Noise_KK_448_AES_MD5", "pattern error: UnsupportedCipherType"},
        {"Noise_KK_448_AESGCM_MD5", "pattern error: UnsupportedHashType"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText(noise::parseProtocolName(c.name)), c.text) << '"' << c.name << '"';
    }
}

// Names the parser knows but the library has no primitive for.
TEST(ParseProtocolName, KnowsPrimitivesTheLibraryDoesNotSupply) {
    auto params = noise::parseProtocolName("Noise_NK_448_AESGCM_SHA512");
    ASSERT_TRUE(params.ok()) << failureText(params);
    EXPECT_EQ(params->dh, noise::DhChoice::Curve448);
    EXPECT_EQ(params->cipher, noise::CipherChoice::AesGcm);
    EXPECT_EQ(params->hash, noise::HashChoice::Sha512);
    for (auto [name, hash] : {std::pair{"Noise_KK_25519_ChaChaPoly_BLAKE2b", noise::HashChoice::Blake2b},
                              std::pair{"Noise_KK_25519_ChaChaPoly_SHA256", noise::HashChoice::Sha256}}) {
        auto p = noise::parseProtocolName(name);
        ASSERT_TRUE(p.ok()) << name;
        EXPECT_EQ(p->hash, hash) << name;
    }
}

// Every kind and sub-kind, with the exact text the library passes on.
TEST(ErrorText, EveryKindAndSubKindHasItsText) {
    using noise::InitStage;
    using noise::PatternProblem;
    using noise::Prerequisite;
    using noise::StateProblem;
    const std::pair<Error, const char*> table[] = {
        {Error::pattern(PatternProblem::TooFewParameters), "pattern error: TooFewParameters"},
        {Error::pattern(PatternProblem::TooManyParameters), "pattern error: TooManyParameters"},
        {Error::pattern(PatternProblem::UnsupportedHandshakeType), "pattern error: UnsupportedHandshakeType"},
        {Error::pattern(PatternProblem::UnsupportedBaseType), "pattern error: UnsupportedBaseType"},
        {Error::pattern(PatternProblem::UnsupportedHashType), "pattern error: UnsupportedHashType"},
        {Error::pattern(PatternProblem::UnsupportedDhType), "pattern error: UnsupportedDhType"},
        {Error::pattern(PatternProblem::UnsupportedCipherType), "pattern error: UnsupportedCipherType"},
        {Error::pattern(PatternProblem::InvalidPsk), "pattern error: InvalidPsk"},
        {Error::pattern(PatternProblem::DuplicateModifier), "pattern error: DuplicateModifier"},
        {Error::pattern(PatternProblem::UnsupportedModifier), "pattern error: UnsupportedModifier"},
        {Error::init(InitStage::ValidateKeyLengths), "initialization error: ValidateKeyLengths"},
        {Error::init(InitStage::ValidatePskLengths), "initialization error: ValidatePskLengths"},
        {Error::init(InitStage::ValidateCipherTypes), "initialization error: ValidateCipherTypes"},
        {Error::init(InitStage::GetRngImpl), "initialization error: GetRngImpl"},
        {Error::init(InitStage::GetDhImpl), "initialization error: GetDhImpl"},
        {Error::init(InitStage::GetCipherImpl), "initialization error: GetCipherImpl"},
        {Error::init(InitStage::GetHashImpl), "initialization error: GetHashImpl"},
        {Error::init(InitStage::ValidatePskPosition), "initialization error: ValidatePskPosition"},
        {Error::init(InitStage::ParameterOverwrite), "initialization error: ParameterOverwrite"},
        {Error::prereq(Prerequisite::LocalPrivateKey), "prerequisite error: LocalPrivateKey"},
        {Error::prereq(Prerequisite::RemotePublicKey), "prerequisite error: RemotePublicKey"},
        {Error::state(StateProblem::MissingKeyMaterial), "state error: MissingKeyMaterial"},
        {Error::state(StateProblem::MissingPsk), "state error: MissingPsk"},
        {Error::state(StateProblem::NotTurnToWrite), "state error: NotTurnToWrite"},
        {Error::state(StateProblem::NotTurnToRead), "state error: NotTurnToRead"},
        {Error::state(StateProblem::HandshakeNotFinished), "state error: HandshakeNotFinished"},
        {Error::state(StateProblem::HandshakeAlreadyFinished), "state error: HandshakeAlreadyFinished"},
        {Error::state(StateProblem::OneWay), "state error: OneWay"},
        {Error::state(StateProblem::Exhausted), "state error: Exhausted"},
        {Error::input(), "input error"},
        {Error::dh(), "diffie-hellman error"},
        {Error::decrypt(), "decrypt error"},
        {Error::rng(), "RNG error"},
    };
    for (const auto& [error, text] : table) EXPECT_EQ(error.text(), text);
}

// A resolver that gives the defaults except for the primitives it is told to
// withhold, to reach each initialization failure.
class PartialResolver final : public noise::Resolver {
public:
    struct Missing {
        bool random = false, dh = false, hash = false, cipher = false;
    };
    explicit PartialResolver(Missing missing) : missing_(missing) {}
    std::unique_ptr<noise::RandomSource> resolveRandom() override {
        return missing_.random ? nullptr : defaults_.resolveRandom();
    }
    std::unique_ptr<noise::DhFunction> resolveDh(noise::DhChoice c) override {
        return missing_.dh ? nullptr : defaults_.resolveDh(c);
    }
    std::unique_ptr<noise::HashFunction> resolveHash(noise::HashChoice c) override {
        return missing_.hash ? nullptr : defaults_.resolveHash(c);
    }
    std::unique_ptr<noise::CipherFunction> resolveCipher(noise::CipherChoice c) override {
        return missing_.cipher ? nullptr : defaults_.resolveCipher(c);
    }

private:
    Missing missing_;
    noise::DefaultResolver defaults_;
};

const Bytes kStatic(32, 0x21);
const Bytes kRemote = toBytes(noise::x25519PublicKey(toKey(Bytes(32, 0x43))));

// keyedConfig: a KK initiator configuration with every key set.
noise::HandshakeConfig keyedConfig(std::string_view protocol, std::unique_ptr<noise::Resolver> resolver) {
    noise::HandshakeConfig config(must(noise::parseProtocolName(protocol), "parse"), std::move(resolver));
    if (!config.setLocalPrivateKey(kStatic).ok() || !config.setRemotePublicKey(kRemote).ok()) {
        throw std::runtime_error("keys refused");
    }
    return config;
}

TEST(HandshakeBuild, GuardedResolverLacksEveryPrimitiveButTheLibrarysOwn) {
    const std::pair<const char*, const char*> cases[] = {
        {"Noise_KK_448_ChaChaPoly_BLAKE2s", "initialization error: GetDhImpl"},
        {"Noise_KK_25519_ChaChaPoly_SHA256", "initialization error: GetHashImpl"},
        {"Noise_KK_25519_ChaChaPoly_SHA512", "initialization error: GetHashImpl"},
        {"Noise_KK_25519_ChaChaPoly_BLAKE2b", "initialization error: GetHashImpl"},
        {"Noise_KK_25519_AESGCM_BLAKE2s", "initialization error: GetCipherImpl"},
        {kKK, "success"},
    };
    for (const auto& [name, text] : cases) {
        auto config = keyedConfig(name, std::make_unique<GuardedResolver>());
        EXPECT_EQ(failureText(std::move(config).build(noise::Role::Initiator)), text) << name;
    }
}

TEST(HandshakeBuild, EachWithheldPrimitiveHasItsStage) {
    using Missing = PartialResolver::Missing;
    const std::pair<Missing, const char*> cases[] = {
        {Missing{.random = true}, "initialization error: GetRngImpl"},
        {Missing{.dh = true}, "initialization error: GetDhImpl"},
        {Missing{.hash = true}, "initialization error: GetHashImpl"},
        {Missing{.cipher = true}, "initialization error: GetCipherImpl"},
    };
    for (const auto& [missing, text] : cases) {
        auto config = keyedConfig(kKK, std::make_unique<PartialResolver>(missing));
        EXPECT_EQ(failureText(std::move(config).build(noise::Role::Initiator)), text);
    }
}

// The keys each pattern needs before its first message: KK both statics on
// both sides, NK the responder's static on each side.
TEST(HandshakeBuild, MissingPreMessageKeysArePrerequisiteErrors) {
    struct Case {
        const char* protocol;
        noise::Role role;
        bool local, remote;
        const char* text;
    };
    using noise::Role;
    const Case cases[] = {
        {kKK, Role::Initiator, false, true, "prerequisite error: LocalPrivateKey"},
        {kKK, Role::Initiator, true, false, "prerequisite error: RemotePublicKey"},
        {kKK, Role::Responder, false, true, "prerequisite error: LocalPrivateKey"},
        {kKK, Role::Responder, true, false, "prerequisite error: RemotePublicKey"},
        {kNK, Role::Initiator, false, false, "prerequisite error: RemotePublicKey"},
        {kNK, Role::Initiator, false, true, "success"},
        {kNK, Role::Responder, false, false, "prerequisite error: LocalPrivateKey"},
        {kNK, Role::Responder, true, false, "success"},
    };
    for (const Case& c : cases) {
        PartyKeys keys{asBytes("tovan-sync-v1"), std::nullopt, std::nullopt, std::nullopt};
        if (c.local) keys.localStatic = kStatic;
        if (c.remote) keys.remoteStatic = kRemote;
        EXPECT_EQ(failureText(buildParty(c.protocol, c.role, keys)), c.text)
            << c.protocol << (c.role == Role::Initiator ? " initiator" : " responder");
    }
}

TEST(HandshakeConfig, ValuesAreSetOnceAndKeysAre32Bytes) {
    noise::HandshakeConfig config(must(noise::parseProtocolName(kKK), "parse"), std::make_unique<GuardedResolver>());
    EXPECT_EQ(failureText(config.setLocalPrivateKey(Bytes(31))), "initialization error: ValidateKeyLengths");
    EXPECT_EQ(failureText(config.setRemotePublicKey(Bytes(33))), "initialization error: ValidateKeyLengths");
    EXPECT_EQ(failureText(config.setPrologue(asBytes("tovan-sync-v1"))), "success");
    EXPECT_EQ(failureText(config.setPrologue(asBytes("tovan-sync-v1"))), "initialization error: ParameterOverwrite");
    EXPECT_EQ(failureText(config.setLocalPrivateKey(kStatic)), "success");
    EXPECT_EQ(failureText(config.setLocalPrivateKey(kStatic)), "initialization error: ParameterOverwrite");
    EXPECT_EQ(failureText(config.setRemotePublicKey(kRemote)), "success");
    EXPECT_EQ(failureText(config.setRemotePublicKey(kRemote)), "initialization error: ParameterOverwrite");
    EXPECT_EQ(failureText(std::move(config).build(noise::Role::Initiator)), "success");
}

// A second fixed ephemeral key is refused like any second value, and the
// first one is what message 1 sends.
TEST(HandshakeConfig, FixedEphemeralIsSetOnceAndTheFirstStays) {
    const Bytes first(32, 0x51);
    noise::HandshakeConfig config(must(noise::parseProtocolName(kNK), "parse"), std::make_unique<GuardedResolver>());
    ASSERT_TRUE(config.setRemotePublicKey(kRemote).ok());
    EXPECT_EQ(failureText(config.setFixedEphemeral(toKey(first))), "success");
    EXPECT_EQ(failureText(config.setFixedEphemeral(toKey(Bytes(32, 0x52)))),
              "initialization error: ParameterOverwrite");
    auto hs = must(std::move(config).build(noise::Role::Initiator), "build");
    const Bytes message1 = must(writeMessage(hs, {}), "write message 1");
    EXPECT_EQ(toHex(std::span(message1).first(32)), toHex(noise::x25519PublicKey(toKey(first))));
}

// The state's static public key is X25519(s, 9), whether the engine derives
// it or the caller hands in the one it has already derived.
TEST(HandshakeConfig, LocalStaticPublicKeyIsDerivedOrTakenAsGiven) {
    const noise::Bytes32 derived = noise::x25519PublicKey(toKey(kStatic));
    for (bool given : {false, true}) {
        noise::HandshakeConfig config(must(noise::parseProtocolName(kNK), "parse"),
                                      std::make_unique<GuardedResolver>());
        ASSERT_TRUE(config.setLocalPrivateKey(kStatic, given ? &derived : nullptr).ok());
        auto hs = must(std::move(config).build(noise::Role::Responder), "build");
        EXPECT_EQ(toHex(hs.localStaticPublic()), toHex(derived)) << (given ? "given" : "derived");
    }
    auto initiator = must(buildParty(kNK, noise::Role::Initiator, {{}, std::nullopt, kRemote, std::nullopt}), "build");
    EXPECT_TRUE(initiator.localStaticPublic().empty());
}

}  // namespace
}  // namespace vorn::test
