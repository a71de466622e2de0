#include "noise/symmetric_state.hpp"

#include <array>

namespace vorn::noise {

namespace {

// HMAC with a key of HASHLEN bytes, zero-padded to the block length. The
// message is given in up to two pieces so that HKDF needs no concatenation.
void hmac(HashFunction& hash, std::span<const uint8_t, HASHLEN> key, std::span<const uint8_t> data1,
          std::span<const uint8_t> data2, std::span<uint8_t, HASHLEN> out) {
    // Each pad is built in whole-block passes, which the compiler turns into
    // a few vector instructions.
    Secret<BLOCKLEN> pad;
    for (std::size_t i = 0; i < BLOCKLEN; ++i) pad.data()[i] = 0x36;
    for (std::size_t i = 0; i < HASHLEN; ++i) pad.data()[i] ^= key[i];
    Secret<HASHLEN> inner;
    hash.begin();
    hash.update(pad.span());
    hash.update(data1);
    hash.update(data2);
    hash.finish(inner.span());
    for (std::size_t i = 0; i < BLOCKLEN; ++i) pad.data()[i] ^= 0x36 ^ 0x5c;
    hash.begin();
    hash.update(pad.span());
    hash.update(inner.span());
    hash.finish(out);
}

}  // namespace

void hkdf(HashFunction& hash, std::span<const uint8_t, HASHLEN> chainingKey, std::span<const uint8_t> ikm,
          std::span<uint8_t, HASHLEN> out1, std::span<uint8_t, HASHLEN> out2, uint8_t* out3) {
    Secret<HASHLEN> tempKey;
    hmac(hash, chainingKey, ikm, {}, tempKey.span());
    const uint8_t one = 1, two = 2, three = 3;
    hmac(hash, tempKey.span(), {&one, 1}, {}, out1);
    hmac(hash, tempKey.span(), out1, {&two, 1}, out2);
    if (out3 != nullptr) hmac(hash, tempKey.span(), out2, {&three, 1}, std::span<uint8_t, HASHLEN>(out3, HASHLEN));
}

SymmetricState::SymmetricState(std::unique_ptr<HashFunction> hash, std::unique_ptr<CipherFunction> cipher)
    : hash_(std::move(hash)), cipher_(std::move(cipher)) {}

void SymmetricState::initializeSymmetric(std::string_view protocolName) {
    const auto* name = reinterpret_cast<const uint8_t*>(protocolName.data());
    h_.wipe();
    if (protocolName.size() <= HASHLEN) {
        std::copy(name, name + protocolName.size(), h_.data());
    } else {
        hash_->begin();
        hash_->update({name, protocolName.size()});
        hash_->finish(h_.span());
    }
    ck_.assign(h_.span());
}

void SymmetricState::mixKey(std::span<const uint8_t> ikm) {
    SecretKey newCk;
    SecretKey tempK;
    hkdf(*hash_, ck_.span(), ikm, newCk.span(), tempK.span());
    ck_ = std::move(newCk);
    cipher_.initializeKey(tempK.span());
}

void SymmetricState::mixHash(std::span<const uint8_t> data) {
    hash_->begin();
    hash_->update(h_.span());
    hash_->update(data);
    hash_->finish(h_.span());
}

Result<std::size_t> SymmetricState::encryptAndHash(std::span<const uint8_t> plaintext, std::span<uint8_t> out) {
    auto written = cipher_.encryptWithAd(h_.span(), plaintext, out);
    if (!written) return written;
    mixHash(out.first(*written));
    return written;
}

Result<std::size_t> SymmetricState::decryptAndHash(std::span<const uint8_t> ciphertext, std::span<uint8_t> out) {
    auto read = cipher_.decryptWithAd(h_.span(), ciphertext, out);
    if (!read) return read;
    mixHash(ciphertext);
    return read;
}

std::pair<CipherState, CipherState> SymmetricState::split() {
    SecretKey k1;
    SecretKey k2;
    hkdf(*hash_, ck_.span(), {}, k1.span(), k2.span());
    auto second = cipher_.cipher().another();
    CipherState c1(cipher_.release());
    CipherState c2(std::move(second));
    c1.initializeKey(k1.span());
    c2.initializeKey(k2.span());
    return {std::move(c1), std::move(c2)};
}

SymmetricState::Snapshot SymmetricState::save() const {
    return Snapshot{SecretKey(ck_.span()), Secret<HASHLEN>(h_.span()), cipher_.hasKey(), SecretKey(cipher_.key()),
                    cipher_.nonce()};
}

void SymmetricState::restore(const Snapshot& snapshot) {
    ck_.assign(snapshot.ck.span());
    h_.assign(snapshot.h.span());
    if (snapshot.hasKey) {
        cipher_.initializeKey(snapshot.k.span());
        cipher_.setNonce(snapshot.n);
    } else if (cipher_.hasKey()) {
        cipher_ = CipherState(cipher_.release());
    }
}

}  // namespace vorn::noise
