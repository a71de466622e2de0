// Protocol names, the exact texts of engine failures, and the failures of
// building a handshake whose primitives or keys are missing.
#include <gtest/gtest.h>

#include <string>

#include "noise/error.hpp"
#include "noise/primitives.hpp"
#include "support/engine.hpp"
#include "support/texts.hpp"

namespace vorn::test {
namespace {

using noise::Error;

// Checks the name parser, the error texts and the building of a handshake, mostly by turning each
// result into text with failureText. That text is "success" when nothing failed, so one table can
// hold both outcomes. The build tests follow one path: a parsed name and a resolver go into a
// HandshakeConfig, the setters add keys, and build(), called on the moved config, gives the
// handshake state. A config serves one build, so the loops make a new one for each case. The
// resolver decides which primitives exist, so a name that parses can still fail to build.
TEST(ParseProtocolName, AcceptsTheTwoNamesOfTheLibrary) {
    for (std::string_view name : {NOISE_KK, NOISE_NK}) {
        SCOPED_TRACE(name);
        auto params = noise::parseProtocolName(name);
        ASSERT_TRUE(params.ok()) << failureText(params);
        EXPECT_EQ(params->name, name);  // the whole name is what InitializeSymmetric hashes
        // This compares addresses, not contents, so patternKK() and patternNK() must return a
        // reference to the same object on every call.
        EXPECT_EQ(params->pattern, name == NOISE_KK ? &noise::patternKK() : &noise::patternNK());
        EXPECT_EQ(params->dh, noise::DhChoice::Curve25519);
        EXPECT_EQ(params->cipher, noise::CipherChoice::ChaChaPoly);
        EXPECT_EQ(params->hash, noise::HashChoice::Blake2s);
    }
}

TEST(ParseProtocolName, RefusesOtherNamesWithTheFirstProblemFound) {
    struct Case {
        const char* name;
        std::string_view text;
    };
    // Most rows break one part and keep the rest valid, so the text names that part. Empty parts
    // count: a trailing underscore adds a sixth part and gives "too many", while
    // "Noise__25519_..." still has five and fails on its empty pattern. The empty name is reported
    // as too few parts, not as a bad base type. Known letters with an unknown suffix, as in
    // "KKpsk0", are a modifier problem, not a handshake type problem.
    const Case cases[] = {
        {"", PATTERN_TOO_FEW_PARAMETERS},
        {"Noise_KK_25519_ChaChaPoly", PATTERN_TOO_FEW_PARAMETERS},
        {"Noise_KK_25519_ChaChaPoly_BLAKE2s_", PATTERN_TOO_MANY_PARAMETERS},
        {"Noise_KK_25519_ChaChaPoly_BLAKE2s_BLAKE2s", PATTERN_TOO_MANY_PARAMETERS},
        {"Noisy_KK_25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_BASE_TYPE},
        {"noise_KK_25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_BASE_TYPE},
        {"Noise_XX_25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_HANDSHAKE_TYPE},
        {"Noise_kk_25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_HANDSHAKE_TYPE},
        {"Noise_K_25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_HANDSHAKE_TYPE},
        {"Noise__25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_HANDSHAKE_TYPE},
        {"Noise_KKpsk0_25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_MODIFIER},
        {"Noise_NKfallback_25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_MODIFIER},
        {"Noise_KK_25518_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_DH_TYPE},
        {"Noise_KK_X25519_ChaChaPoly_BLAKE2s", PATTERN_UNSUPPORTED_DH_TYPE},
        {"Noise_KK_25519_ChaCha20Poly1305_BLAKE2s", PATTERN_UNSUPPORTED_CIPHER_TYPE},
        {"Noise_KK_25519_chachapoly_BLAKE2s", PATTERN_UNSUPPORTED_CIPHER_TYPE},
        {"Noise_KK_25519_ChaChaPoly_BLAKE3", PATTERN_UNSUPPORTED_HASH_TYPE},
        {"Noise_KK_25519_ChaChaPoly_BLAKE2s ", PATTERN_UNSUPPORTED_HASH_TYPE},
        // Every part is wrong: the first one in the name is reported.
        {"Nope_XX_448x_AES_MD5", PATTERN_UNSUPPORTED_BASE_TYPE},
        {"Noise_XX_448x_AES_MD5", PATTERN_UNSUPPORTED_HANDSHAKE_TYPE},
        {"Noise_KK_448x_AES_MD5", PATTERN_UNSUPPORTED_DH_TYPE},
        {"Noise_KK_448_AES_MD5", PATTERN_UNSUPPORTED_CIPHER_TYPE},
        {"Noise_KK_448_AESGCM_MD5", PATTERN_UNSUPPORTED_HASH_TYPE},
    };
    // The quotes around the name make the empty name and the one with a trailing space visible in
    // a failure message.
    for (const Case& c : cases) {
        EXPECT_EQ(failureText(noise::parseProtocolName(c.name)), c.text) << '"' << c.name << '"';
    }
}

// Names the parser knows but the library has no primitive for.
TEST(ParseProtocolName, KnowsPrimitivesTheLibraryDoesNotSupply) {
    // Parsing only maps the text to enum values and asks no resolver. A name such as this one is
    // therefore accepted here, and a primitive that cannot be supplied shows up later, in build().
    auto params = noise::parseProtocolName("Noise_NK_448_AESGCM_SHA512");
    ASSERT_TRUE(params.ok()) << failureText(params);
    EXPECT_EQ(params->dh, noise::DhChoice::Curve448);
    EXPECT_EQ(params->cipher, noise::CipherChoice::AesGcm);
    EXPECT_EQ(params->hash, noise::HashChoice::Sha512);
    // The loop needs one common element type for the braced list. Both pairs deduce to a const
    // char* and a HashChoice, although the two literals differ in length.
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
    // The errors are made directly by their factories, so texts that are hard to reach through a
    // KK or NK handshake, such as those for a PSK or a one-way pattern, are checked as well.
    // Input, dh, decrypt and rng take no sub-kind and have one text each. A new sub-kind needs its
    // own row, since nothing here enumerates the enums.
    const std::pair<Error, std::string_view> table[] = {
        {Error::pattern(PatternProblem::TooFewParameters), PATTERN_TOO_FEW_PARAMETERS},
        {Error::pattern(PatternProblem::TooManyParameters), PATTERN_TOO_MANY_PARAMETERS},
        {Error::pattern(PatternProblem::UnsupportedHandshakeType), PATTERN_UNSUPPORTED_HANDSHAKE_TYPE},
        {Error::pattern(PatternProblem::UnsupportedBaseType), PATTERN_UNSUPPORTED_BASE_TYPE},
        {Error::pattern(PatternProblem::UnsupportedHashType), PATTERN_UNSUPPORTED_HASH_TYPE},
        {Error::pattern(PatternProblem::UnsupportedDhType), PATTERN_UNSUPPORTED_DH_TYPE},
        {Error::pattern(PatternProblem::UnsupportedCipherType), PATTERN_UNSUPPORTED_CIPHER_TYPE},
        {Error::pattern(PatternProblem::InvalidPsk), PATTERN_INVALID_PSK},
        {Error::pattern(PatternProblem::DuplicateModifier), PATTERN_DUPLICATE_MODIFIER},
        {Error::pattern(PatternProblem::UnsupportedModifier), PATTERN_UNSUPPORTED_MODIFIER},
        {Error::init(InitStage::ValidateKeyLengths), INIT_VALIDATE_KEY_LENGTHS},
        {Error::init(InitStage::ValidatePskLengths), INIT_VALIDATE_PSK_LENGTHS},
        {Error::init(InitStage::ValidateCipherTypes), INIT_VALIDATE_CIPHER_TYPES},
        {Error::init(InitStage::GetRngImpl), INIT_GET_RNG_IMPL},
        {Error::init(InitStage::GetDhImpl), INIT_GET_DH_IMPL},
        {Error::init(InitStage::GetCipherImpl), INIT_GET_CIPHER_IMPL},
        {Error::init(InitStage::GetHashImpl), INIT_GET_HASH_IMPL},
        {Error::init(InitStage::ValidatePskPosition), INIT_VALIDATE_PSK_POSITION},
        {Error::init(InitStage::ParameterOverwrite), INIT_PARAMETER_OVERWRITE},
        {Error::prereq(Prerequisite::LocalPrivateKey), PREREQ_LOCAL_PRIVATE_KEY},
        {Error::prereq(Prerequisite::RemotePublicKey), PREREQ_REMOTE_PUBLIC_KEY},
        {Error::state(StateProblem::MissingKeyMaterial), STATE_MISSING_KEY_MATERIAL},
        {Error::state(StateProblem::MissingPsk), STATE_MISSING_PSK},
        {Error::state(StateProblem::NotTurnToWrite), STATE_NOT_TURN_TO_WRITE},
        {Error::state(StateProblem::NotTurnToRead), STATE_NOT_TURN_TO_READ},
        {Error::state(StateProblem::HandshakeNotFinished), STATE_HANDSHAKE_NOT_FINISHED},
        {Error::state(StateProblem::HandshakeAlreadyFinished), STATE_HANDSHAKE_ALREADY_FINISHED},
        {Error::state(StateProblem::OneWay), STATE_ONE_WAY},
        {Error::state(StateProblem::Exhausted), STATE_EXHAUSTED},
        {Error::input(), INPUT_ERROR},
        {Error::dh(), DH_ERROR},
        {Error::decrypt(), DECRYPT_ERROR},
        {Error::rng(), RNG_ERROR},
    };
    // Here text() is called on the error itself, without failureText, so the table tests the
    // engine's own wording.
    for (const auto& [error, text] : table) EXPECT_EQ(error.text(), text);
}

// A resolver that gives the defaults except for the primitives it is told to
// withhold, to reach each initialization failure.
class PartialResolver final : public noise::Resolver {
public:
    // Every flag starts as false, so a designated initializer such as {.dh = true} withholds that
    // primitive and leaves the other three available.
    struct Missing {
        bool random = false, dh = false, hash = false, cipher = false;
    };
    explicit PartialResolver(Missing missing) : missing_(missing) {}
    // A null pointer is how a resolver says that it has no such primitive. The config must turn it
    // into the matching INIT_GET_* error, which the test of withheld primitives expects from
    // build().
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
    // Held by value, so the resolver does not depend on the table row it was made from.
    Missing missing_;
    // Supplies whatever is not withheld, so the withheld primitive is the sole cause of a failed
    // build.
    noise::DefaultResolver defaults_;
};

// A private key, given to the configs as raw bytes. Tests that need the matching public key derive
// it.
const Bytes STATIC_KEY(32, 0x21);
// A real public key, derived from a private key other than STATIC_KEY, so that the Diffie-Hellman
// steps which use it have a valid point to work on.
const Bytes REMOTE_KEY = publicKeyOf(Bytes(32, 0x43));

// keyedConfig: a KK initiator configuration with every key set.
noise::HandshakeConfig keyedConfig(std::string_view protocol, std::unique_ptr<noise::Resolver> resolver) {
    // The config takes ownership of the resolver, which is why callers hand over a new one each
    // time.
    noise::HandshakeConfig config(must(noise::parseProtocolName(protocol), "parse"), std::move(resolver));
    // Both setters must accept 32-byte keys whatever DH the name asks for: the Curve448 row below
    // passes through here and is expected to fail in build(), not at this point. The helper throws
    // because the fatal ASSERT macros work only in functions that return void; gtest reports the
    // exception as a failure of the test.
    if (!config.setLocalPrivateKey(STATIC_KEY).ok() || !config.setRemotePublicKey(REMOTE_KEY).ok()) {
        throw std::runtime_error("keys refused");
    }
    return config;
}

TEST(HandshakeBuild, GuardedResolverLacksEveryPrimitiveButTheLibrarysOwn) {
    // Each failing row replaces one part of the KK name, so the expected stage belongs to that
    // part. The last row is the control: with the same keys and the same resolver, the library's
    // own name builds, so the other rows do not fail because of the keys.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Noise_KK_448_ChaChaPoly_BLAKE2s", INIT_GET_DH_IMPL},
        {"Noise_KK_25519_ChaChaPoly_SHA256", INIT_GET_HASH_IMPL},
        {"Noise_KK_25519_ChaChaPoly_SHA512", INIT_GET_HASH_IMPL},
        {"Noise_KK_25519_ChaChaPoly_BLAKE2b", INIT_GET_HASH_IMPL},
        {"Noise_KK_25519_AESGCM_BLAKE2s", INIT_GET_CIPHER_IMPL},
        {NOISE_KK, "success"},
    };
    for (const auto& [name, text] : cases) {
        // A new config and resolver for each row, because build() is called on the moved config
        // and uses it up.
        auto config = keyedConfig(name, std::make_unique<GuardedResolver>());
        EXPECT_EQ(failureText(std::move(config).build(noise::Role::Initiator)), text) << name;
    }
}

TEST(HandshakeBuild, EachWithheldPrimitiveHasItsStage) {
    using Missing = PartialResolver::Missing;
    // The name is the supported KK in every row, and one flag is set per row, so the stage
    // reported can come only from the resolver's null answer.
    const std::pair<Missing, std::string_view> cases[] = {
        {Missing{.random = true}, INIT_GET_RNG_IMPL},
        {Missing{.dh = true}, INIT_GET_DH_IMPL},
        {Missing{.hash = true}, INIT_GET_HASH_IMPL},
        {Missing{.cipher = true}, INIT_GET_CIPHER_IMPL},
    };
    for (const auto& [missing, text] : cases) {
        // The flags are copied into the resolver, and keyedConfig has already set both keys, so no
        // missing key can hide the missing primitive.
        auto config = keyedConfig(NOISE_KK, std::make_unique<PartialResolver>(missing));
        EXPECT_EQ(failureText(std::move(config).build(noise::Role::Initiator)), text);
    }
}

// The keys each pattern needs before its first message: KK both statics on
// both sides, NK the responder's static on each side.
TEST(HandshakeBuild, MissingPreMessageKeysArePrerequisiteErrors) {
    // local and remote say whether that key is given at all, not whether it is correct.
    struct Case {
        std::string_view protocol;
        noise::Role role;
        bool local, remote;
        std::string_view text;
    };
    using noise::Role;
    // In KK each role is tried with one of its two keys left out, and the error names the one that
    // is missing. No row leaves out both in KK, so the order of those two checks is not fixed
    // here. In NK the initiator has no static key of its own: with the remote key alone it builds,
    // and the responder builds with its local key alone.
    const Case cases[] = {
        {NOISE_KK, Role::Initiator, false, true, PREREQ_LOCAL_PRIVATE_KEY},
        {NOISE_KK, Role::Initiator, true, false, PREREQ_REMOTE_PUBLIC_KEY},
        {NOISE_KK, Role::Responder, false, true, PREREQ_LOCAL_PRIVATE_KEY},
        {NOISE_KK, Role::Responder, true, false, PREREQ_REMOTE_PUBLIC_KEY},
        {NOISE_NK, Role::Initiator, false, false, PREREQ_REMOTE_PUBLIC_KEY},
        {NOISE_NK, Role::Initiator, false, true, "success"},
        {NOISE_NK, Role::Responder, false, false, PREREQ_LOCAL_PRIVATE_KEY},
        {NOISE_NK, Role::Responder, true, false, "success"},
    };
    for (const Case& c : cases) {
        // The prologue is present in every row and the keys start as nullopt, so the rows differ
        // only in protocol, role and the keys added below.
        PartyKeys keys{asBytes(SYNC_PROLOGUE), std::nullopt, std::nullopt, std::nullopt};
        if (c.local) keys.localStatic = STATIC_KEY;
        if (c.remote) keys.remoteStatic = REMOTE_KEY;
        // The same call covers both outcomes, since a party that builds gives "success" as its
        // text.
        EXPECT_EQ(failureText(buildParty(c.protocol, c.role, keys)), c.text)
            << c.protocol << (c.role == Role::Initiator ? " initiator" : " responder");
    }
}

TEST(HandshakeConfig, ValuesAreSetOnceAndKeysAre32Bytes) {
    noise::HandshakeConfig config(must(noise::parseProtocolName(NOISE_KK), "parse"), std::make_unique<GuardedResolver>());
    // One byte too short and one byte too long, the two nearest wrong lengths. A refused key must
    // not count as set: the 32-byte keys given further down are still the first values and
    // succeed.
    EXPECT_EQ(failureText(config.setLocalPrivateKey(Bytes(31))), INIT_VALIDATE_KEY_LENGTHS);
    EXPECT_EQ(failureText(config.setRemotePublicKey(Bytes(33))), INIT_VALIDATE_KEY_LENGTHS);
    EXPECT_EQ(failureText(config.setPrologue(asBytes(SYNC_PROLOGUE))), "success");
    // The second value is refused even though it equals the first; the rule is about setting
    // twice, not about changing the value.
    EXPECT_EQ(failureText(config.setPrologue(asBytes(SYNC_PROLOGUE))), INIT_PARAMETER_OVERWRITE);
    EXPECT_EQ(failureText(config.setLocalPrivateKey(STATIC_KEY)), "success");
    EXPECT_EQ(failureText(config.setLocalPrivateKey(STATIC_KEY)), INIT_PARAMETER_OVERWRITE);
    EXPECT_EQ(failureText(config.setRemotePublicKey(REMOTE_KEY)), "success");
    EXPECT_EQ(failureText(config.setRemotePublicKey(REMOTE_KEY)), INIT_PARAMETER_OVERWRITE);
    // The refusals above must leave the config usable, with the first accepted values still in
    // place.
    EXPECT_EQ(failureText(std::move(config).build(noise::Role::Initiator)), "success");
}

// A second fixed ephemeral key is refused like any second value, and the
// first one is what message 1 sends.
TEST(HandshakeConfig, FixedEphemeralIsSetOnceAndTheFirstStays) {
    // The two candidates are private keys with different bytes, so their public keys tell which
    // one the handshake used.
    const Bytes first(32, 0x51);
    noise::HandshakeConfig config(must(noise::parseProtocolName(NOISE_NK), "parse"), std::make_unique<GuardedResolver>());
    ASSERT_TRUE(config.setRemotePublicKey(REMOTE_KEY).ok());
    EXPECT_EQ(failureText(config.setFixedEphemeral(toKey(first))), "success");
    EXPECT_EQ(failureText(config.setFixedEphemeral(toKey(Bytes(32, 0x52)))),
              INIT_PARAMETER_OVERWRITE);
    // An NK initiator needs only the remote key set above, so the fixed ephemeral is the one other
    // key in play.
    auto hs = must(std::move(config).build(noise::Role::Initiator), "build");
    const Bytes message1 = must(writeMessage(hs, {}), "write message 1");
    // Message 1 opens with the sender's ephemeral public key in clear, 32 bytes long. Had the
    // refused second key replaced the first, these bytes would be the public key of the 0x52
    // private key.
    EXPECT_EQ(toHex(std::span(message1).first(32)), toHex(publicKeyOf(first)));
}

// keyPairSlot gives a guarded X25519 slot holding `priv`, as the local key
// check leaves it.
std::unique_ptr<noise::DhFunction> keyPairSlot(std::span<const uint8_t> priv) {
    // The resolver is a temporary that is gone after this statement, so a slot must not depend on
    // the resolver that made it.
    auto slot = GuardedResolver().resolveDh(noise::DhChoice::Curve25519);
    // The null test has to come first, as the second operand calls through the pointer. Failure
    // throws because the function has a slot to return and cannot use ASSERT.
    if (!slot || !slot->setPrivateKey(toKey(priv)).ok()) throw std::runtime_error("no X25519 slot");
    return slot;
}

// The state's static public key is X25519(s, 9), whether the engine installs
// the private key or is handed the slot that holds the pair.
TEST(HandshakeConfig, LocalStaticPublicKeyIsDerivedOrTakenFromTheGivenSlot) {
    // The reference value, computed straight from the private key and without any config.
    const Bytes32 derived = noise::x25519PublicKey(toKey(STATIC_KEY));
    for (bool slot : {false, true}) {
        noise::HandshakeConfig config(must(noise::parseProtocolName(NOISE_NK), "parse"),
                                      std::make_unique<GuardedResolver>());
        // Only one of the two setters runs in each pass, so in the slot pass the config is never
        // given the private key bytes themselves.
        ASSERT_TRUE((slot ? config.setLocalKeyPair(keyPairSlot(STATIC_KEY)) : config.setLocalPrivateKey(STATIC_KEY)).ok());
        // The NK responder is the role that needs a local static key and nothing else, which keeps
        // the test to the key being checked.
        auto hs = must(std::move(config).build(noise::Role::Responder), "build");
        EXPECT_EQ(toHex(hs.localStaticPublic()), toHex(derived)) << (slot ? "slot" : "private key");
    }
    // An NK initiator has no static key, and the state reports that as an empty value rather than
    // as 32 zero bytes.
    auto initiator = must(buildParty(NOISE_NK, noise::Role::Initiator, {{}, std::nullopt, REMOTE_KEY, std::nullopt}), "build");
    EXPECT_TRUE(initiator.localStaticPublic().empty());
}

// A slot without a key is no static key, and the static key is set once,
// whichever way each setting takes.
TEST(HandshakeConfig, LocalKeyPairNeedsAKeyAndIsOneValueWithThePrivateKey) {
    // Gives each block and each pass an NK config with nothing set, so a value accepted in one
    // cannot cause an overwrite error in the next.
    const auto fresh = [] {
        return noise::HandshakeConfig(must(noise::parseProtocolName(NOISE_NK), "parse"),
                                      std::make_unique<GuardedResolver>());
    };
    {
        auto config = fresh();
        // A null slot and a slot in which no private key was set get the same answer as a missing
        // key.
        EXPECT_EQ(failureText(config.setLocalKeyPair(nullptr)), PREREQ_LOCAL_PRIVATE_KEY);
        EXPECT_EQ(failureText(config.setLocalKeyPair(GuardedResolver().resolveDh(noise::DhChoice::Curve25519))),
                  PREREQ_LOCAL_PRIVATE_KEY);
        // Neither refused slot may be kept, so build() still finds no static key for the
        // responder.
        EXPECT_EQ(failureText(std::move(config).build(noise::Role::Responder)), PREREQ_LOCAL_PRIVATE_KEY);
    }
    // With slotFirst false the order is private key, slot, private key; with true it is slot,
    // private key, slot. The first call succeeds and the other two are refused, so each setter is
    // seen to block both itself and the other.
    for (bool slotFirst : {false, true}) {
        auto config = fresh();
        // A new slot is made on every call because the setter takes ownership of it.
        const auto setSlot = [&] { return config.setLocalKeyPair(keyPairSlot(STATIC_KEY)); };
        const auto setPrivate = [&] { return config.setLocalPrivateKey(STATIC_KEY); };
        EXPECT_EQ(failureText(slotFirst ? setSlot() : setPrivate()), "success");
        EXPECT_EQ(failureText(slotFirst ? setPrivate() : setSlot()), INIT_PARAMETER_OVERWRITE);
        EXPECT_EQ(failureText(slotFirst ? setSlot() : setPrivate()), INIT_PARAMETER_OVERWRITE);
    }
}

}  // namespace
}  // namespace vorn::test
