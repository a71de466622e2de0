#include "noise/cipher_state.hpp"

#include <algorithm>

namespace vorn::noise {

void CipherState::initializeKey(std::span<const uint8_t, KEYLEN> key) {
    k_.assign(key);
    cipher_->setKey(key);
    hasKey_ = true;
    n_ = 0;
}

Result<std::size_t> CipherState::copyUnkeyed(std::span<const uint8_t> in, std::span<uint8_t> out, Room room) {
    if (room == Room::Exact ? out.size() != in.size() : out.size() < in.size()) return Failure{Error::input()};
    if (out.data() != in.data()) std::copy(in.begin(), in.end(), out.begin());
    return in.size();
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
