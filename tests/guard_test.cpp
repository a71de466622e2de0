// The guarded X25519 key agreement: the low-order list, the zero-result
// check, what the resolver hands the engine, Wycheproof's X25519 cases, the
// key pairs the X25519 slot generates, and the constant-time helpers the
// guard relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/secure.hpp"
#include "noise/primitives.hpp"
#include "support/engine.hpp"
#include "support/libcrypto.hpp"
#include "support/texts.hpp"

namespace vorn::test {
namespace {

// The refused peer keys, written out independently of the library's table:
// 0, 1, u8a with bit 255 set, u8b, p - 1, p, p + 1, p + u8a, p + u8b.
const std::array<const char*, 9> LOW_ORDER_HEX = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
    "4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
};
// The canonical encoding of u8a (row 3 with bit 255 clear): not on the list,
// but every DH with it yields zero.
constexpr const char* CANONICAL_U8A = "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800";

constexpr uint8_t SENTINEL = 0xa5;

Bytes32 keyFromHex(const char* hex) { return toKey(fromHex(hex)); }

Bytes32 filled(uint8_t value) {
    Bytes32 out;
    out.fill(value);
    return out;
}

bool allBytes(std::span<const uint8_t> bytes, uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

// What the stub's dh does once called.
enum class StubResult { Secret, Zeros, Refuse };

// StubDh stands in for the engine's X25519 so the guard can be watched:
// it counts its dh calls in a counter the test keeps.
class StubDh final : public noise::DhFunction {
public:
    StubDh(StubResult result, int& calls) : result_(result), calls_(calls) {}
    noise::Result<void> setPrivateKey(std::span<const uint8_t, noise::DHLEN>) override { return {}; }
    noise::Result<void> generateKeyPair(noise::RandomSource&) override { return {}; }
    bool hasKey() const override { return true; }
    std::span<const uint8_t, noise::DHLEN> publicKey() const override { return key_; }
    noise::Result<void> dh(std::span<const uint8_t, noise::DHLEN>, std::span<uint8_t, noise::DHLEN> out) override {
        ++calls_;
        switch (result_) {
            case StubResult::Secret: std::fill(out.begin(), out.end(), uint8_t{0x42}); return {};
            case StubResult::Zeros: std::fill(out.begin(), out.end(), uint8_t{0}); return {};
            case StubResult::Refuse: return Failure{noise::Error::dh()};
        }
        return {};
    }

private:
    StubResult result_;
    int& calls_;
    Bytes32 key_{};
};

// realX25519 gives the engine's own, unguarded X25519 slot with a fixed key.
std::unique_ptr<noise::DhFunction> realX25519(const Bytes32& priv) {
    auto dh = noise::DefaultResolver().resolveDh(noise::DhChoice::Curve25519);
    if (!dh || !dh->setPrivateKey(priv).ok()) throw std::runtime_error("no X25519 slot");
    return dh;
}

const Bytes32 PRIVATE_KEY = filled(0x77);

TEST(GuardedX25519, RefusesEveryListedKeyBeforeAnyDhAndLeavesOutputUntouched) {
    for (std::size_t row = 0; row < LOW_ORDER_HEX.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        int calls = 0;
        GuardedX25519 guard(std::make_unique<StubDh>(StubResult::Secret, calls));
        Bytes32 out = filled(SENTINEL);
        EXPECT_EQ(failureText(guard.dh(keyFromHex(LOW_ORDER_HEX[row]), out)), DH_ERROR);
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(allBytes(out, SENTINEL)) << toHex(out);
    }
}

// The list is compared on all 32 bytes: one changed bit, bit 255 included,
// takes a key off the list and the DH runs (unless the change lands on
// another row, as 0 and 1 do).
TEST(GuardedX25519, KeyOneBitAwayFromARowReachesTheDh) {
    for (std::size_t row = 0; row < LOW_ORDER_HEX.size(); ++row) {
        for (auto [byte, mask] : {std::pair{0, 0x01}, std::pair{15, 0x10}, std::pair{31, 0x80}}) {
            SCOPED_TRACE("row " + std::to_string(row + 1) + " byte " + std::to_string(byte));
            Bytes32 peer = keyFromHex(LOW_ORDER_HEX[row]);
            peer[byte] ^= static_cast<uint8_t>(mask);
            if (std::find(LOW_ORDER_HEX.begin(), LOW_ORDER_HEX.end(), toHex(peer)) != LOW_ORDER_HEX.end()) continue;
            int calls = 0;
            GuardedX25519 guard(std::make_unique<StubDh>(StubResult::Secret, calls));
            Bytes32 out = filled(SENTINEL);
            EXPECT_TRUE(guard.dh(peer, out).ok());
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(allBytes(out, 0x42));
        }
    }
}

// Past the list, the inner DH decides: its secret passes, its failure passes
// unchanged, and an all-zero secret is refused by the guard itself and left
// zero in the output.
TEST(GuardedX25519, InnerResultIsCheckedForZeroAndPassedOn) {
    struct Case {
        StubResult inner;
        std::string_view text;
        std::optional<uint8_t> outputByte;  // what every output byte must be, if anything
    };
    const Case cases[] = {
        {StubResult::Secret, "success", uint8_t{0x42}},
        {StubResult::Zeros, DH_ERROR, uint8_t{0}},
        {StubResult::Refuse, DH_ERROR, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int calls = 0;
        GuardedX25519 guard(std::make_unique<StubDh>(c.inner, calls));
        Bytes32 out = filled(SENTINEL);
        EXPECT_EQ(failureText(guard.dh(filled(0x09), out)), c.text);
        EXPECT_EQ(calls, 1);
        if (c.outputByte) {
            EXPECT_TRUE(allBytes(out, *c.outputByte)) << toHex(out);
        }
    }
}

TEST(GuardedX25519, ForwardsEverythingButDh) {
    GuardedX25519 guard(realX25519(PRIVATE_KEY));
    ASSERT_TRUE(guard.hasKey());
    EXPECT_EQ(toHex(guard.publicKey()), toHex(noise::x25519PublicKey(PRIVATE_KEY)));

    const Bytes32 other = filled(0x31);
    ASSERT_TRUE(guard.setPrivateKey(other).ok());
    EXPECT_EQ(toHex(guard.publicKey()), toHex(noise::x25519PublicKey(other)));
}

// DrawnBytes is a random source that hands out the 32 bytes it was given.
class DrawnBytes final : public noise::RandomSource {
public:
    explicit DrawnBytes(const Bytes32& bytes) : bytes_(bytes) {}
    noise::Result<void> fill(std::span<uint8_t> out) override {
        if (out.size() != bytes_.size()) return Failure{noise::Error::rng()};
        std::copy(bytes_.begin(), bytes_.end(), out.begin());
        return {};
    }

private:
    Bytes32 bytes_;
};

// A generated key pair is the drawn private key with X25519(key, 9), and the
// slot agrees with it: RFC 7748's Alice and Bob (section 6.1), each generated
// in turn in the same slot, so the second replaces the first.
TEST(X25519Slot, GeneratedKeyPairIsTheDrawnKeyAndAgreesWithIt) {
    struct Party {
        const char* priv;
        const char* pub;
    };
    const Party alice{"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
                      "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"};
    const Party bob{"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
                    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"};
    constexpr const char* SHARED = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    auto slot = noise::DefaultResolver().resolveDh(noise::DhChoice::Curve25519);
    ASSERT_TRUE(slot);
    for (const auto& [self, peer] : {std::pair{alice, bob}, std::pair{bob, alice}}) {
        SCOPED_TRACE(self.priv);
        DrawnBytes drawn(keyFromHex(self.priv));
        ASSERT_TRUE(slot->generateKeyPair(drawn).ok());
        EXPECT_EQ(toHex(slot->publicKey()), self.pub);
        Bytes32 out{};
        ASSERT_TRUE(slot->dh(keyFromHex(peer.pub), out).ok());
        EXPECT_EQ(toHex(out), SHARED);
        requireEmptyErrorQueue("a generated key pair");
    }
}

// Both layers refuse the canonical u8a: libcrypto's X25519 on its own, and
// the guard over it. The guard's own zero check is proved with the stub
// above, since libcrypto never hands it a zero secret. What libcrypto queues
// for its refusal is taken off again, and only that: an entry the caller had
// on the thread's queue before stays, alone.
TEST(GuardedX25519, CanonicalU8aIsRefusedByLibcryptoAndByTheGuard) {
    const Bytes32 peer = keyFromHex(CANONICAL_U8A);
    {
        auto bare = realX25519(PRIVATE_KEY);
        Bytes32 out = filled(SENTINEL);
        const std::string callers = putCallersEntry();
        EXPECT_EQ(failureText(bare->dh(peer, out)), DH_ERROR);
        EXPECT_EQ(drainErrorQueue(), callers);
    }
    GuardedX25519 guard(realX25519(PRIVATE_KEY));
    Bytes32 out = filled(SENTINEL);
    const std::string callers = putCallersEntry();
    EXPECT_EQ(failureText(guard.dh(peer, out)), DH_ERROR);
    EXPECT_EQ(drainErrorQueue(), callers);
    EXPECT_TRUE(allBytes(out, 0)) << toHex(out);
}

// Rows 8 and 9 (p + u8a, p + u8b with bit 255 set) are not small-order once
// X25519 masks bit 255, so a bare X25519 accepts them: only the list stops
// them.
TEST(GuardedX25519, NonCanonicalRowsAreStoppedByTheListAlone) {
    for (std::size_t row : {7u, 8u}) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        const Bytes32 peer = keyFromHex(LOW_ORDER_HEX[row]);
        auto bare = realX25519(PRIVATE_KEY);
        Bytes32 out{};
        EXPECT_TRUE(bare->dh(peer, out).ok());
        EXPECT_FALSE(allBytes(out, 0));

        GuardedX25519 guard(realX25519(PRIVATE_KEY));
        EXPECT_EQ(failureText(guard.dh(peer, out)), DH_ERROR);
    }
}

TEST(GuardedResolver, WrapsX25519AndSuppliesTheDefaultsForTheRest) {
    GuardedResolver resolver;
    auto dh = resolver.resolveDh(noise::DhChoice::Curve25519);
    ASSERT_NE(dh, nullptr);
    EXPECT_NE(dynamic_cast<GuardedX25519*>(dh.get()), nullptr);
    EXPECT_EQ(resolver.resolveDh(noise::DhChoice::Curve448), nullptr);

    EXPECT_NE(resolver.resolveRandom(), nullptr);
    EXPECT_NE(resolver.resolveHash(noise::HashChoice::Blake2s), nullptr);
    EXPECT_NE(resolver.resolveCipher(noise::CipherChoice::ChaChaPoly), nullptr);
    for (auto hash : {noise::HashChoice::Blake2b, noise::HashChoice::Sha256, noise::HashChoice::Sha512}) {
        EXPECT_EQ(resolver.resolveHash(hash), nullptr);
    }
    EXPECT_EQ(resolver.resolveCipher(noise::CipherChoice::AesGcm), nullptr);
}

// Every DH of a handshake goes through the guard: a KK initiator that holds a
// listed responder key fails its first write.
TEST(GuardedResolver, HandshakeWithListedRemoteKeyFailsItsFirstWrite) {
    for (std::size_t row = 0; row < LOW_ORDER_HEX.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        PartyKeys keys{asBytes(SYNC_PROLOGUE), toBytes(PRIVATE_KEY), fromHex(LOW_ORDER_HEX[row]), std::nullopt};
        auto initiator = must(buildParty(NOISE_KK, noise::Role::Initiator, keys), "build");
        EXPECT_EQ(failureText(writeMessage(initiator, {})), DH_ERROR);
        EXPECT_TRUE(initiator.isMyTurn());
    }
}

TEST(GuardedX25519, WycheproofCasesGiveTheListedSecretOrAreRefusedWhenZero) {
    constexpr const char* file = "x25519_test.json";
    auto doc = loadVectorFile(file);
    if (!doc) GTEST_SKIP() << missingVectorsMessage(file);
    std::size_t refused = 0, agreed = 0;
    for (const auto& group : doc->at("testGroups")) {
        ASSERT_EQ(group.at("curve").get<std::string>(), "curve25519");
        for (const auto& t : group.at("tests")) {
            const int id = t.at("tcId").get<int>();
            const Bytes pub = fromHex(t.at("public").get<std::string>());
            const Bytes priv = fromHex(t.at("private").get<std::string>());
            const Bytes shared = fromHex(t.at("shared").get<std::string>());
            ASSERT_EQ(pub.size(), 32u) << "tcId " << id;
            ASSERT_EQ(priv.size(), 32u) << "tcId " << id;
            ASSERT_NE(t.at("result").get<std::string>(), "invalid") << "tcId " << id;

            GuardedX25519 guard(realX25519(toKey(priv)));
            Bytes32 out = filled(SENTINEL);
            auto result = guard.dh(toKey(pub), out);
            if (allBytes(shared, 0)) {
                EXPECT_EQ(failureText(result), DH_ERROR) << "tcId " << id;
                ++refused;
            } else {
                EXPECT_TRUE(result.ok()) << "tcId " << id << ": " << failureText(result);
                EXPECT_EQ(toHex(out), toHex(shared)) << "tcId " << id;
                ++agreed;
            }
        }
    }
    // The file's README promises both kinds; an empty side would mean the
    // loop proved nothing about it.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(agreed, 0u);
}

TEST(CtEqual, EqualAndEmptyInputsCompareEqual) {
    const Bytes a = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    EXPECT_TRUE(ctEqual(a, a));
    EXPECT_TRUE(ctEqual(a, Bytes(a)));
    EXPECT_TRUE(ctEqual({}, {}));
    EXPECT_TRUE(ctEqual(filled(0xff), filled(0xff)));
}

// Every single-byte difference at every position must be seen; this covers
// the bit trick for all 255 non-zero differences, not only one.
TEST(CtEqual, AnyDifferenceAtAnyPositionIsSeen) {
    const Bytes32 base = keyFromHex(LOW_ORDER_HEX[3]);
    for (std::size_t pos = 0; pos < base.size(); ++pos) {
        for (unsigned delta = 1; delta < 256; ++delta) {
            Bytes32 other = base;
            other[pos] ^= static_cast<uint8_t>(delta);
            ASSERT_FALSE(ctEqual(base, other)) << "position " << pos << " delta " << delta;
        }
    }
}

TEST(CtEqual, DifferentLengthsAreNeverEqual) {
    const Bytes a = fromHex("0102030405");
    EXPECT_FALSE(ctEqual(a, std::span<const uint8_t>(a).first(4)));
    EXPECT_FALSE(ctEqual(std::span<const uint8_t>(a).first(4), a));
    EXPECT_FALSE(ctEqual(a, {}));
    EXPECT_FALSE(ctEqual({}, a));
    EXPECT_FALSE(ctEqual(Bytes(32, 0), Bytes(33, 0)));
}

TEST(SecureWipe, ZeroesExactlyTheGivenBytes) {
    Bytes buffer(48, 0xee);
    secureWipe(std::span<uint8_t>(buffer).subspan(8, 32));
    EXPECT_TRUE(allBytes(std::span<const uint8_t>(buffer).first(8), 0xee));
    EXPECT_TRUE(allBytes(std::span<const uint8_t>(buffer).subspan(8, 32), 0));
    EXPECT_TRUE(allBytes(std::span<const uint8_t>(buffer).subspan(40), 0xee));
    secureWipe({});  // an empty span is allowed and touches nothing
}

TEST(Secret, MoveLeavesTheSourceWiped) {
    SecretKey source(PRIVATE_KEY);
    SecretKey target(std::move(source));
    EXPECT_TRUE(allBytes(target.span(), 0x77));
    EXPECT_TRUE(allBytes(source.span(), 0));  // a moved-from Secret is defined: wiped

    SecretKey assigned;
    assigned = std::move(target);
    EXPECT_TRUE(allBytes(assigned.span(), 0x77));
    EXPECT_TRUE(allBytes(target.span(), 0));
    assigned.wipe();
    EXPECT_TRUE(allBytes(assigned.span(), 0));
}

}  // namespace
}  // namespace vorn::test
