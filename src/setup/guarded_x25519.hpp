// The checked X25519 key agreement through which every session's handshake
// performs its Diffie-Hellman operations, and the resolver that installs it.
#pragma once

#include <array>
#include <memory>

#include "noise/primitives.hpp"

namespace vorn {

// LOW_ORDER_POINTS: peer keys refused before any DH, compared on all 32
// bytes (bit 255 included): 0, 1, u8a with bit 255 set, u8b, p - 1, p,
// p + 1, p + u8a, p + u8b.
extern const std::array<Bytes32, 9> LOW_ORDER_POINTS;

// GuardedX25519 wraps the engine's default X25519 slot. dh refuses a peer key
// found in LOW_ORDER_POINTS without computing anything and without touching
// `out`, then refuses an all-zero result after wiping it; both refusals are
// "diffie-hellman error". Every other operation forwards unchanged.
class GuardedX25519 final : public noise::DhFunction {
public:
    explicit GuardedX25519(std::unique_ptr<noise::DhFunction> inner) : inner_(std::move(inner)) {}

    noise::Result<void> setPrivateKey(std::span<const uint8_t, noise::DHLEN> priv) override {
        return inner_->setPrivateKey(priv);
    }
    noise::Result<void> generateKeyPair(noise::RandomSource& rng) override { return inner_->generateKeyPair(rng); }
    bool hasKey() const override { return inner_->hasKey(); }
    std::span<const uint8_t, noise::DHLEN> publicKey() const override { return inner_->publicKey(); }
    noise::Result<void> dh(std::span<const uint8_t, noise::DHLEN> peer,
                           std::span<uint8_t, noise::DHLEN> out) override;

private:
    std::unique_ptr<noise::DhFunction> inner_;
};

// GuardedResolver gives exactly what the default resolver gives, except that
// each X25519 slot comes wrapped in a GuardedX25519. It keeps no state.
class GuardedResolver final : public noise::Resolver {
public:
    std::unique_ptr<noise::RandomSource> resolveRandom() override { return defaults_.resolveRandom(); }
    std::unique_ptr<noise::DhFunction> resolveDh(noise::DhChoice choice) override;
    std::unique_ptr<noise::HashFunction> resolveHash(noise::HashChoice choice) override {
        return defaults_.resolveHash(choice);
    }
    std::unique_ptr<noise::CipherFunction> resolveCipher(noise::CipherChoice choice) override {
        return defaults_.resolveCipher(choice);
    }

private:
    noise::DefaultResolver defaults_;
};

}  // namespace vorn
