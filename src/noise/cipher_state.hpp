// CipherState of the Noise framework: a key k (possibly empty) and a nonce n.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "base/secure.hpp"
#include "noise/error.hpp"
#include "noise/primitives.hpp"

namespace vorn::noise {

// Invariants: the cipher object is keyed with k whenever hasKey() is true;
// n only grows, by one per successful encryption or decryption, and the
// reserved value 2^64 - 1 is never used as a message nonce.
class CipherState {
public:
    static constexpr uint64_t MAX_NONCE = std::numeric_limits<uint64_t>::max();

    explicit CipherState(std::unique_ptr<CipherFunction> cipher) : cipher_(std::move(cipher)) {}
    CipherState(CipherState&&) noexcept = default;
    CipherState& operator=(CipherState&&) noexcept = default;

    // initializeKey sets k (n becomes 0).
    void initializeKey(std::span<const uint8_t, KEYLEN> key);
    bool hasKey() const noexcept { return hasKey_; }
    uint64_t nonce() const noexcept { return n_; }
    void setNonce(uint64_t n) noexcept { n_ = n; }

    // encryptWithAd writes plaintext.size() + 16 bytes to `out` (exactly that
    // size) and advances n; without a key it copies the plaintext. Fails with
    // "state error: Exhausted" at n = 2^64 - 1 and "input error" for a wrongly
    // sized `out`, changing nothing.
    Result<std::size_t> encryptWithAd(std::span<const uint8_t> ad, std::span<const uint8_t> plaintext,
                                      std::span<uint8_t> out) {
        if (!hasKey_) [[unlikely]] return copyUnkeyed(plaintext, out, Room::Exact);
        if (n_ == MAX_NONCE) [[unlikely]] return Failure{Error::state(StateProblem::Exhausted)};
        if (out.size() != plaintext.size() + TAGLEN) [[unlikely]] return Failure{Error::input()};
        cipher_->seal(n_, ad, plaintext, out);
        ++n_;
        return out.size();
    }
    // decryptWithAd writes ciphertext.size() - 16 bytes to `out` and advances n
    // only on success. Fails with "decrypt error" for a short ciphertext or a
    // bad tag, "state error: Exhausted" at n = 2^64 - 1; n is then unchanged.
    Result<std::size_t> decryptWithAd(std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext,
                                      std::span<uint8_t> out) {
        if (!hasKey_) [[unlikely]] return copyUnkeyed(ciphertext, out, Room::AtLeast);
        if (ciphertext.size() < TAGLEN) [[unlikely]] return Failure{Error::decrypt()};
        if (n_ == MAX_NONCE) [[unlikely]] return Failure{Error::state(StateProblem::Exhausted)};
        const std::size_t plainLen = ciphertext.size() - TAGLEN;
        if (out.size() < plainLen) [[unlikely]] return Failure{Error::input()};
        if (!cipher_->open(n_, ad, ciphertext, out.first(plainLen))) [[unlikely]] return Failure{Error::decrypt()};
        ++n_;
        return plainLen;
    }
    // rekey replaces k by the first 32 bytes of ENCRYPT(k, 2^64 - 1, "", 0^32);
    // n is kept. Without a key it does nothing.
    void rekey();

    // key gives k for the rollback of a failed handshake step.
    std::span<const uint8_t, KEYLEN> key() const noexcept { return k_.span(); }
    // release hands the cipher object on (Split reuses it) and forgets k.
    std::unique_ptr<CipherFunction> release();
    const CipherFunction& cipher() const { return *cipher_; }

private:
    // copyUnkeyed is EncryptWithAd and DecryptWithAd without a key: `in`
    // copied to `out`, which must be exactly as long (sealing) or at least as
    // long (opening); "input error" otherwise.
    enum class Room : bool { Exact, AtLeast };
    static Result<std::size_t> copyUnkeyed(std::span<const uint8_t> in, std::span<uint8_t> out, Room room);

    std::unique_ptr<CipherFunction> cipher_;
    SecretKey k_;
    bool hasKey_ = false;
    uint64_t n_ = 0;
};

}  // namespace vorn::noise
