#include "noise/cipher_state.hpp"

#include <algorithm>

namespace vorn::noise {

void CipherState::initializeKey(std::span<const uint8_t, KEYLEN> key) {
    k_.assign(key);
    cipher_->setKey(key);
    hasKey_ = true;
    n_ = 0;
}

Result<std::size_t> CipherState::encryptWithAd(std::span<const uint8_t> ad, std::span<const uint8_t> plaintext,
                                               std::span<uint8_t> out) {
    if (!hasKey_) {
        if (out.size() != plaintext.size()) return Failure{Error::input()};
        if (out.data() != plaintext.data()) std::copy(plaintext.begin(), plaintext.end(), out.begin());
        return plaintext.size();
    }
    if (n_ == MAX_NONCE) return Failure{Error::state(StateProblem::Exhausted)};
    if (out.size() != plaintext.size() + TAGLEN) return Failure{Error::input()};
    cipher_->seal(n_, ad, plaintext, out);
    ++n_;
    return out.size();
}

Result<std::size_t> CipherState::decryptWithAd(std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext,
                                               std::span<uint8_t> out) {
    if (!hasKey_) {
        if (out.size() < ciphertext.size()) return Failure{Error::input()};
        std::copy(ciphertext.begin(), ciphertext.end(), out.begin());
        return ciphertext.size();
    }
    if (ciphertext.size() < TAGLEN) return Failure{Error::decrypt()};
    if (n_ == MAX_NONCE) return Failure{Error::state(StateProblem::Exhausted)};
    const std::size_t plainLen = ciphertext.size() - TAGLEN;
    if (out.size() < plainLen) return Failure{Error::input()};
    if (!cipher_->open(n_, ad, ciphertext, out.first(plainLen))) return Failure{Error::decrypt()};
    ++n_;
    return plainLen;
}

void CipherState::rekey() {
    if (!hasKey_) return;
    Secret<KEYLEN + TAGLEN> sealed;
    const std::array<uint8_t, KEYLEN> zeros{};
    cipher_->seal(MAX_NONCE, {}, zeros, sealed.span());
    k_.assign(sealed.span().first<KEYLEN>());
    cipher_->setKey(k_.span());
}

std::unique_ptr<CipherFunction> CipherState::release() {
    k_.wipe();
    hasKey_ = false;
    n_ = 0;
    return std::move(cipher_);
}

}  // namespace vorn::noise
