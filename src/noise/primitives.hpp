// The primitive interfaces the engine works through, and the resolver that
// supplies them. The engine never names OpenSSL; the default resolver does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/secure.hpp"
#include "noise/error.hpp"
#include "noise/protocol.hpp"

namespace vorn::noise {

constexpr std::size_t DHLEN = 32;
constexpr std::size_t HASHLEN = 32;
constexpr std::size_t BLOCKLEN = 64;
constexpr std::size_t KEYLEN = 32;
constexpr std::size_t TAGLEN = 16;
constexpr std::size_t MAX_MESSAGE = 65535;

// RandomSource fills buffers with bytes from the operating system.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // fill writes random bytes over all of `out`; on failure "RNG error".
    virtual Result<void> fill(std::span<uint8_t> out) = 0;
};

// DhFunction is one key slot of a handshake: it holds at most one key pair and
// performs key agreement with it. Invariant: publicKey() is the public key of
// the slot's private key whenever hasKey() is true. Keys, peer keys and
// shared secrets are all DHLEN bytes.
class DhFunction {
public:
    virtual ~DhFunction() = default;
    // setPrivateKey installs `priv` and derives its public key. Fails only if
    // the primitive refuses the key.
    virtual Result<void> setPrivateKey(std::span<const uint8_t, DHLEN> priv) = 0;
    // generateKeyPair draws a fresh private key from `rng` and installs it.
    virtual Result<void> generateKeyPair(RandomSource& rng) = 0;
    virtual bool hasKey() const = 0;
    virtual std::span<const uint8_t, DHLEN> publicKey() const = 0;
    // dh writes the shared secret with `peer` into `out`; on failure
    // "diffie-hellman error".
    virtual Result<void> dh(std::span<const uint8_t, DHLEN> peer, std::span<uint8_t, DHLEN> out) = 0;
};

// HashFunction is an incremental BLAKE2s-sized hash (HASHLEN 32, BLOCKLEN 64).
class HashFunction {
public:
    virtual ~HashFunction() = default;
    virtual void begin() = 0;
    virtual void update(std::span<const uint8_t> data) = 0;
    virtual void finish(std::span<uint8_t, HASHLEN> out) = 0;
};

// The 96-bit AEAD nonce of ChaChaPoly in the Noise framework: four zero
// bytes, then the 64-bit counter n, little-endian.
inline constexpr std::size_t NONCELEN = 12;
inline std::array<uint8_t, NONCELEN> chachaPolyNonce(uint64_t n) noexcept {
    std::array<uint8_t, NONCELEN> nonce{};
    for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    return nonce;
}

// CipherFunction is an AEAD keyed once and used for many nonces.
class CipherFunction {
public:
    virtual ~CipherFunction() = default;
    virtual void setKey(std::span<const uint8_t, KEYLEN> key) = 0;
    // seal writes plaintext.size() + TAGLEN bytes to `out`, which must be
    // exactly that long. `out` may start at plaintext.data().
    virtual void seal(uint64_t nonce, std::span<const uint8_t> ad, std::span<const uint8_t> plaintext,
                      std::span<uint8_t> out) = 0;
    // open checks the tag of `ciphertext` and writes its plaintext to `out`
    // (ciphertext.size() - TAGLEN bytes). On a bad tag gives false and
    // leaves `out` zeroed. `ciphertext` must hold at least TAGLEN bytes (the
    // CipherState refuses a shorter one before it gets here).
    virtual bool open(uint64_t nonce, std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext,
                      std::span<uint8_t> out) = 0;
    // another gives a fresh, unkeyed cipher of the same kind.
    virtual std::unique_ptr<CipherFunction> another() const = 0;
};

// Resolver supplies the primitives of one handshake. A null result means the
// resolver has no implementation for that choice.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual std::unique_ptr<RandomSource> resolveRandom() = 0;
    virtual std::unique_ptr<DhFunction> resolveDh(DhChoice choice) = 0;
    virtual std::unique_ptr<HashFunction> resolveHash(HashChoice choice) = 0;
    virtual std::unique_ptr<CipherFunction> resolveCipher(CipherChoice choice) = 0;
};

// DefaultResolver gives the operating system's random source, X25519,
// BLAKE2s and ChaCha20-Poly1305 (all from OpenSSL's libcrypto).
class DefaultResolver final : public Resolver {
public:
    std::unique_ptr<RandomSource> resolveRandom() override;
    std::unique_ptr<DhFunction> resolveDh(DhChoice choice) override;
    std::unique_ptr<HashFunction> resolveHash(HashChoice choice) override;
    std::unique_ptr<CipherFunction> resolveCipher(CipherChoice choice) override;
};

// x25519PublicKey computes X25519(priv, 9), the RFC 7748 fixed-base
// derivation. It cannot fail: every 32 bytes are a private key.
Bytes32 x25519PublicKey(std::span<const uint8_t, DHLEN> priv);

}  // namespace vorn::noise
