// SymmetricState of the Noise framework: chaining key ck, handshake hash h and
// the CipherState of the handshake.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "base/secure.hpp"
#include "noise/cipher_state.hpp"
#include "noise/primitives.hpp"

namespace vorn::noise {

// hkdf computes HKDF over HMAC with `hash` as the Noise framework defines it,
// writing two or three HASHLEN outputs (`out3` may be null).
void hkdf(HashFunction& hash, std::span<const uint8_t, HASHLEN> chainingKey, std::span<const uint8_t> ikm,
          std::span<uint8_t, HASHLEN> out1, std::span<uint8_t, HASHLEN> out2, uint8_t* out3 = nullptr);

class SymmetricState {
public:
    // Everything a failed handshake step must put back; it wipes itself like
    // the state it copies.
    struct Snapshot {
        SecretKey ck;
        Secret<HASHLEN> h;
        bool hasKey;
        SecretKey k;
        uint64_t n;
    };

    SymmetricState(std::unique_ptr<HashFunction> hash, std::unique_ptr<CipherFunction> cipher);
    SymmetricState(SymmetricState&&) noexcept = default;
    SymmetricState& operator=(SymmetricState&&) noexcept = default;

    void initializeSymmetric(std::string_view protocolName);
    void mixKey(std::span<const uint8_t> ikm);
    void mixHash(std::span<const uint8_t> data);
    // encryptAndHash writes plaintext.size() (+16 once keyed) bytes to `out`.
    Result<std::size_t> encryptAndHash(std::span<const uint8_t> plaintext, std::span<uint8_t> out);
    // decryptAndHash writes the payload to `out`; "decrypt error" on failure.
    Result<std::size_t> decryptAndHash(std::span<const uint8_t> ciphertext, std::span<uint8_t> out);
    // split gives (c1, c2); the handshake's cipher object becomes c1's.
    std::pair<CipherState, CipherState> split();

    std::span<const uint8_t, HASHLEN> handshakeHash() const noexcept { return h_.span(); }
    // overhead gives how many bytes encryptAndHash adds at this point.
    std::size_t overhead() const noexcept { return cipher_.hasKey() ? TAGLEN : 0; }

    Snapshot save() const;
    void restore(const Snapshot& snapshot);

private:
    std::unique_ptr<HashFunction> hash_;
    CipherState cipher_;
    SecretKey ck_;
    Secret<HASHLEN> h_;
};

}  // namespace vorn::noise
