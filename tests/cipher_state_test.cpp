// CipherState and TransportState: the nonce rules (sequential, never the
// reserved 2^64 - 1, unchanged by a failure) and REKEY, checked against
// ChaCha20-Poly1305 computed with libcrypto's EVP interface directly.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "noise/cipher_state.hpp"
#include "noise/primitives.hpp"
#include "noise/transport_state.hpp"
#include "support/engine.hpp"
#include "support/texts.hpp"

namespace vorn::test {
namespace {

using noise::CipherState;
// The reserved nonce, 2^64 - 1.
constexpr uint64_t MAX_NONCE = std::numeric_limits<uint64_t>::max();

// evpSeal is the reference AEAD: RFC 8439 ChaCha20-Poly1305 with a 96-bit
// nonce, through the classic EVP calls (not the engine's code path).
Bytes evpSeal(std::span<const uint8_t> key, std::span<const uint8_t> iv, std::span<const uint8_t> ad,
              std::span<const uint8_t> plaintext) {
    // The unique_ptr frees the context when the throw below is taken too. A context that could not
    // be made is null, and ctx at the head of the chain stops it before the first EVP call.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(plaintext.size() + noise::TAGLEN);
    int len = 0;
    // The order matters. The cipher is chosen without a key so that the nonce length can be set
    // before key and nonce go in; associated data, passed with a null output, precedes the
    // plaintext; the tag can be read only after the final call. The && stops at the first step
    // that fails.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1 &&
              (ad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1) &&
              (plaintext.empty() || EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                                                      static_cast<int>(plaintext.size())) == 1) &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, noise::TAGLEN, out.data() + plaintext.size()) == 1;
    if (!ok) throw std::runtime_error("reference ChaCha20-Poly1305 failed");
    return out;
}

// Noise's ChaChaPoly nonce: four zero bytes, then n little-endian.
std::array<uint8_t, 12> noiseIv(uint64_t n) {
    std::array<uint8_t, 12> iv{};
    // For n = 0x0102030405060708, iv[4] becomes 0x08 and iv[11] becomes 0x01. iv[0] to iv[3] keep
    // the zeros of the initialiser.
    for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    return iv;
}

// referenceRekey: the first 32 bytes of ENCRYPT(k, 2^64 - 1, "", 32 zeros).
Bytes32 referenceRekey(std::span<const uint8_t> key) {
    const Bytes32 zeros{};
    // Sealing 32 zeros gives 48 bytes, 32 of ciphertext and then the 16-byte tag. Only the
    // ciphertext becomes the key.
    return toKey(evpSeal(key, noiseIv(MAX_NONCE), {}, zeros));
}

// A fixed key without repeated bytes: 13 is odd, so i * 13 modulo 256 differs for the 32
// positions. With seed 0x3c, byte 0 is 0x3c, byte 1 is 0x3c ^ 0x0d = 0x31, and at byte 20 the
// product 260 is cut to 4, giving 0x38.
Bytes32 testKey(uint8_t seed) {
    Bytes32 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed ^ (i * 13));
    return key;
}

CipherState keyedAt(const Bytes32& key, uint64_t n) {
    CipherState cs(noise::DefaultResolver().resolveCipher(noise::CipherChoice::ChaChaPoly));
    cs.initializeKey(key);
    // The nonce is set after the key because Noise's InitializeKey sets n to 0.
    cs.setNonce(n);
    return cs;
}

// The output is sized for a CipherState that has a key, exactly one tag longer than the plaintext.
// Without a key no tag is added, so the pass-through test calls collect itself.
noise::Result<Bytes> encrypt(CipherState& cs, std::span<const uint8_t> ad, std::span<const uint8_t> plaintext) {
    return collect(plaintext.size() + noise::TAGLEN,
                   [&](std::span<uint8_t> out) { return cs.encryptWithAd(ad, plaintext, out); });
}

// The output is as long as the ciphertext, tag included, so a message shorter than a tag needs no
// subtraction that would wrap around. A successful result still compares equal to the plaintext
// alone.
noise::Result<Bytes> decrypt(CipherState& cs, std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext) {
    return collect(ciphertext.size(), [&](std::span<uint8_t> out) { return cs.decryptWithAd(ad, ciphertext, out); });
}

const Bytes32 KEY = testKey(0x3c);
const Bytes AD = asBytes("associated");
const Bytes PLAIN = asBytes("transport message");

TEST(CipherState, SealsWithTheNoiseNonceLayoutAndAdvances) {
    // 255 and 256 lie on either side of a carry into the second nonce byte, 0x0102030405060708
    // shows a wrong byte order, and MAX_NONCE - 1 is the last nonce that may be used.
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{255}, uint64_t{256}, uint64_t{0x0102030405060708},
                       MAX_NONCE - 1}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        auto sender = keyedAt(KEY, n);
        auto sealed = encrypt(sender, AD, PLAIN);
        ASSERT_TRUE(sealed.ok()) << failureText(sealed);
        // Comparing with the reference catches a wrong nonce layout that sender and receiver
        // share, which opening the message again would not show.
        EXPECT_EQ(toHex(*sealed), toHex(evpSeal(KEY, noiseIv(n), AD, PLAIN)));
        EXPECT_EQ(sender.nonce(), n + 1);

        // The sender already stands at n + 1, so opening needs a second CipherState at n.
        auto receiver = keyedAt(KEY, n);
        auto opened = decrypt(receiver, AD, *sealed);
        ASSERT_TRUE(opened.ok()) << failureText(opened);
        EXPECT_EQ(toHex(*opened), toHex(PLAIN));
        EXPECT_EQ(receiver.nonce(), n + 1);
    }
}

TEST(CipherState, ExhaustedNonceRefusesBothDirectionsAndStays) {
    // One step before the end, so that a real seal, not setNonce, brings the counter to the
    // reserved value.
    auto sender = keyedAt(KEY, MAX_NONCE - 1);
    auto last = encrypt(sender, {}, PLAIN);
    ASSERT_TRUE(last.ok()) << failureText(last);
    ASSERT_EQ(sender.nonce(), MAX_NONCE);
    // The second attempt shows that the refusal did not move the counter. One more increment would
    // wrap it to 0 and use old nonces again under the same key.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Bytes out(PLAIN.size() + noise::TAGLEN, 0xa5);
        EXPECT_EQ(failureText(sender.encryptWithAd({}, PLAIN, out)), STATE_EXHAUSTED);
        EXPECT_EQ(sender.nonce(), MAX_NONCE);
        EXPECT_EQ(out, Bytes(out.size(), 0xa5)) << "nothing may be encrypted";
    }

    auto receiver = keyedAt(KEY, MAX_NONCE - 1);
    ASSERT_TRUE(decrypt(receiver, {}, *last).ok());
    ASSERT_EQ(receiver.nonce(), MAX_NONCE);
    // Even a message sealed under the reserved nonce must not open.
    const Bytes atReserved = evpSeal(KEY, noiseIv(MAX_NONCE), {}, PLAIN);
    // This message is authentic for the key and nonce, so a decryption that was tried would
    // succeed. Only the nonce rule can refuse it, and the failure text tells the two apart.
    EXPECT_EQ(failureText(decrypt(receiver, {}, atReserved)), STATE_EXHAUSTED);
    EXPECT_EQ(receiver.nonce(), MAX_NONCE);
    // The length check comes first.
    EXPECT_EQ(failureText(decrypt(receiver, {}, Bytes(15))), DECRYPT_ERROR);
    EXPECT_EQ(receiver.nonce(), MAX_NONCE);
}

TEST(CipherState, FailedDecryptionLeavesNonceAndTheGenuineMessageOpens) {
    auto sender = keyedAt(KEY, 0);
    const Bytes first = must(encrypt(sender, AD, PLAIN), "seal 0");
    const Bytes second = must(encrypt(sender, AD, PLAIN), "seal 1");
    EXPECT_NE(first, second);

    auto receiver = keyedAt(KEY, 0);
    // The second message is genuine but sealed under nonce 1, while the receiver expects 0. The 16
    // bytes of the tag alone pass the length check with an empty ciphertext and must fail at
    // authentication.
    std::vector<std::pair<std::string, Bytes>> bad = {{"second before first", second},
                                                      {"empty", {}},
                                                      {"15 bytes", Bytes(first.begin(), first.begin() + 15)},
                                                      {"tag only", Bytes(first.end() - 16, first.end())},
                                                      {"last byte cut", Bytes(first.begin(), first.end() - 1)}};
    // The message is 33 bytes: positions 0 to 16 alter the ciphertext, 17 to 32 the tag.
    for (std::size_t pos = 0; pos < first.size(); ++pos) {
        Bytes altered = first;
        altered[pos] ^= 0x04;
        bad.emplace_back("byte " + std::to_string(pos) + " flipped", altered);
    }
    // One receiver takes all the bad messages. If a failure moved its nonce, the later ones would
    // fail for that reason instead of their own.
    for (const auto& [name, message] : bad) {
        Bytes out(message.size(), 0xa5);
        EXPECT_EQ(failureText(receiver.decryptWithAd(AD, message, out)), DECRYPT_ERROR) << name;
        EXPECT_EQ(receiver.nonce(), 0u) << name;
        // No unauthenticated plaintext is handed out.
        const std::size_t plainLen = message.size() < noise::TAGLEN ? 0 : message.size() - noise::TAGLEN;
        // The plaintext area must have been overwritten with zeros; bytes left at 0xa5 fail here
        // too.
        EXPECT_EQ(toHex(std::span<const uint8_t>(out).first(plainLen)), toHex(Bytes(plainLen, 0))) << name;
    }
    EXPECT_EQ(failureText(decrypt(receiver, asBytes("other ad"), first)), DECRYPT_ERROR);
    EXPECT_EQ(receiver.nonce(), 0u);

    // After 39 refused messages the receiver still opens both genuine ones in the order they were
    // sealed.
    EXPECT_EQ(toHex(must(decrypt(receiver, AD, first), "open 0")), toHex(PLAIN));
    EXPECT_EQ(toHex(must(decrypt(receiver, AD, second), "open 1")), toHex(PLAIN));
    EXPECT_EQ(receiver.nonce(), 2u);
}

TEST(CipherState, WronglySizedOutputIsRefusedAndChangesNothing) {
    // Starting at 7 rather than 0 makes a reset of the nonce visible as well as an advance.
    auto cs = keyedAt(KEY, 7);
    // The plaintext is 17 bytes, so the sizes tried are 17, 32 and 34 around the one that fits,
    // 33.
    for (std::size_t size : {PLAIN.size(), PLAIN.size() + noise::TAGLEN - 1, PLAIN.size() + noise::TAGLEN + 1}) {
        Bytes out(size);
        EXPECT_EQ(failureText(cs.encryptWithAd({}, PLAIN, out)), INPUT_ERROR) << size;
        EXPECT_EQ(cs.nonce(), 7u);
    }
}

// REKEY replaces k by the reference computation at every nonce, the
// reserved one included, and never moves n.
TEST(CipherState, RekeyReplacesOnlyTheKey) {
    for (uint64_t n : {uint64_t{0}, uint64_t{5}, MAX_NONCE - 1, MAX_NONCE}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        auto cs = keyedAt(KEY, n);
        cs.rekey();
        const Bytes32 once = referenceRekey(KEY);
        EXPECT_EQ(toHex(cs.key()), toHex(once));
        EXPECT_EQ(cs.nonce(), n);
        // The second rekey must start from the key the first one made, so its reference is
        // computed from once and not from KEY.
        cs.rekey();
        EXPECT_EQ(toHex(cs.key()), toHex(referenceRekey(once)));
        EXPECT_EQ(cs.nonce(), n);

        // The cipher itself uses the new key, not only the stored copy.
        auto sealed = encrypt(cs, {}, PLAIN);
        if (n == MAX_NONCE) {
            EXPECT_EQ(failureText(sealed), STATE_EXHAUSTED) << "a rekey does not cure an exhausted nonce";
        } else {
            ASSERT_TRUE(sealed.ok()) << failureText(sealed);
            // The nonce is still n, so the first message after two rekeys is sealed under n with
            // the twice replaced key.
            EXPECT_EQ(toHex(*sealed), toHex(evpSeal(referenceRekey(once), noiseIv(n), {}, PLAIN)));
        }
    }
}

// Before MixKey the handshake's CipherState has no key: it passes bytes
// through, and REKEY has nothing to change.
TEST(CipherState, WithoutKeyPassesPlaintextThrough) {
    // Built by hand because keyedAt would give it a key.
    CipherState cs(noise::DefaultResolver().resolveCipher(noise::CipherChoice::ChaChaPoly));
    cs.rekey();
    EXPECT_FALSE(cs.hasKey());
    auto out = collect(PLAIN.size(), [&](std::span<uint8_t> o) { return cs.encryptWithAd(AD, PLAIN, o); });
    EXPECT_EQ(toHex(must(std::move(out), "pass through")), toHex(PLAIN));
    EXPECT_EQ(toHex(must(decrypt(cs, AD, PLAIN), "pass back")), toHex(PLAIN));
    // Neither pass-through call counts as a use of a nonce.
    EXPECT_EQ(cs.nonce(), 0u);
}

// Each side sends with its own CipherState of Split and receives with the
// other, and each rekey touches only the one it names.
TEST(TransportState, RolesPickTheirCipherStatesAndRekeyTouchesOne) {
    const Bytes32 k1 = testKey(0x01), k2 = testKey(0x02);
    // Both sides get the same two keys in the same order, and the role alone decides: the
    // initiator sends with k1 and the responder with k2. Each side holds CipherStates of its own,
    // so their nonces advance separately.
    noise::TransportState initiator(keyedAt(k1, 0), keyedAt(k2, 0), noise::Role::Initiator);
    noise::TransportState responder(keyedAt(k1, 0), keyedAt(k2, 0), noise::Role::Responder);

    const Bytes fromInitiator = must(seal(initiator, PLAIN), "initiator seals");
    EXPECT_EQ(toHex(fromInitiator), toHex(evpSeal(k1, noiseIv(0), {}, PLAIN)));
    EXPECT_EQ(toHex(must(open(responder, fromInitiator), "responder opens")), toHex(PLAIN));
    const Bytes fromResponder = must(seal(responder, PLAIN), "responder seals");
    EXPECT_EQ(toHex(fromResponder), toHex(evpSeal(k2, noiseIv(0), {}, PLAIN)));
    // A side cannot open its own message: it reads with the other key.
    EXPECT_EQ(failureText(open(responder, fromResponder)), DECRYPT_ERROR);
    EXPECT_EQ(toHex(must(open(initiator, fromResponder), "initiator opens")), toHex(PLAIN));

    initiator.rekeyOutgoing();
    EXPECT_EQ(toHex(initiator.sending().key()), toHex(referenceRekey(k1)));
    EXPECT_EQ(toHex(initiator.receiving().key()), toHex(k2));
    EXPECT_EQ(initiator.sending().nonce(), 1u);
    const Bytes afterRekey = must(seal(initiator, PLAIN), "initiator seals after rekey");
    EXPECT_EQ(toHex(afterRekey), toHex(evpSeal(referenceRekey(k1), noiseIv(1), {}, PLAIN)));

    // This failure must leave the receiving nonce at 1, because the same message is opened again
    // below once the responder has rekeyed.
    EXPECT_EQ(failureText(open(responder, afterRekey)), DECRYPT_ERROR) << "the responder still has k1";
    EXPECT_EQ(responder.receiving().nonce(), 1u);
    responder.rekeyIncoming();
    EXPECT_EQ(toHex(responder.receiving().key()), toHex(referenceRekey(k1)));
    EXPECT_EQ(toHex(responder.sending().key()), toHex(k2));
    EXPECT_EQ(toHex(must(open(responder, afterRekey), "responder opens after rekey")), toHex(PLAIN));

    // The other direction never saw a rekey and keeps working.
    EXPECT_EQ(toHex(must(open(initiator, must(seal(responder, PLAIN), "seal")), "open")), toHex(PLAIN));
}

// Wycheproof's 96-bit-nonce cases whose nonce starts with four zero bytes
// are exactly Noise nonces, so they can go through the engine's cipher.
TEST(CipherFunction, WycheproofCasesWithNoiseShapedNonces) {
    constexpr const char* file = "chacha20_poly1305_test.json";
    auto doc = loadVectorFile(file);
    if (!doc) GTEST_SKIP() << missingVectorsMessage(file);
    std::size_t checked = 0;
    for (const auto& group : doc->at("testGroups")) {
        // ivSize counts bits. Past this check a nonce has 12 bytes, which the fixed indexes below
        // rely on.
        if (group.at("ivSize").get<int>() != 96) continue;
        for (const auto& t : group.at("tests")) {
            const Bytes iv = fromHex(t.at("iv").get<std::string>());
            if (!std::all_of(iv.begin(), iv.begin() + 4, [](uint8_t b) { return b == 0; })) continue;
            uint64_t nonce = 0;
            // The reverse of noiseIv, read from the highest byte down: iv[4] = 0x01 and iv[5] =
            // 0x02 with zeros after them give 0x0201.
            for (int i = 7; i >= 0; --i) nonce = nonce << 8 | iv[4 + i];
            const int id = t.at("tcId").get<int>();
            const Bytes key = fromHex(t.at("key").get<std::string>());
            const Bytes ad = fromHex(t.at("aad").get<std::string>());
            const Bytes msg = fromHex(t.at("msg").get<std::string>());
            Bytes wire = fromHex(t.at("ct").get<std::string>());
            const Bytes tag = fromHex(t.at("tag").get<std::string>());
            // The vectors keep ciphertext and tag apart, while the cipher takes them as one
            // message with the tag last.
            wire.insert(wire.end(), tag.begin(), tag.end());
            const bool valid = t.at("result").get<std::string>() != "invalid";

            auto cipher = noise::DefaultResolver().resolveCipher(noise::CipherChoice::ChaChaPoly);
            cipher->setKey(toKey(key));
            // Only valid cases are sealed, since an invalid one may carry a tag that sealing would
            // not produce.
            if (valid) {
                Bytes sealed(msg.size() + noise::TAGLEN);
                cipher->seal(nonce, ad, msg, sealed);
                EXPECT_EQ(toHex(sealed), toHex(wire)) << "tcId " << id;
            }
            Bytes opened(msg.size(), 0xa5);
            EXPECT_EQ(cipher->open(nonce, ad, wire, opened), valid) << "tcId " << id;
            // A refused message must leave the whole output zero, not the 0xa5 it was filled with.
            EXPECT_EQ(toHex(opened), valid ? toHex(msg) : toHex(Bytes(msg.size(), 0))) << "tcId " << id;
            ++checked;
        }
    }
    // Without this the test would pass even if the two filters above skipped all the cases.
    EXPECT_GT(checked, 0u) << "no case with a Noise-shaped nonce was found";
}

}  // namespace
}  // namespace vorn::test
