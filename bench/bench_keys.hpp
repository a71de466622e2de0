// What the engine benchmark and the instruction counts share: their fixed
// keys, and RawX25519, the X25519 work of a handshake pair done with
// libcrypto directly in its cheapest form, the yardstick of their handshake
// figures.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "noise/openssl_handles.hpp"

namespace vorn::bench {

// The X25519 operations of one handshake pair: KK derives both static public
// keys and one ephemeral per side and makes four DH per side; NK derives the
// responder's static public key and one ephemeral per side and makes two DH
// per side.
inline constexpr int KK_DERIVATIONS = 4, KK_AGREEMENTS = 8;
inline constexpr int NK_DERIVATIONS = 3, NK_AGREEMENTS = 4;

// RawX25519: derivePublic wraps a private key, which makes libcrypto derive
// its public half, and reads that back. dh uses a derive context made once
// for its own key and a peer key already wrapped, so that only setting the
// peer and the scalar multiplication remain. No peer validation.
class RawX25519 {
public:
    using Key = std::array<uint8_t, 32>;

    // RawX25519 derives with `derived`, and agrees with `own` and `peer`.
    RawX25519(const Key& derived, const Key& own, const Key& peer) : derived_(derived), own_(privateKey(own)) {
        peer_.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
        derive_.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, own_.get(), nullptr));
        require(peer_ && derive_ && EVP_PKEY_derive_init(derive_.get()) == 1, "derive context");
    }

    // publicKey gives the public key of `priv`, as derivePublic computes it.
    static Key publicKey(const Key& priv) {
        Key pub{};
        std::size_t len = pub.size();
        require(EVP_PKEY_get_raw_public_key(privateKey(priv).get(), pub.data(), &len) == 1, "raw public key");
        return pub;
    }

    void derivePublic() {
        out_ = publicKey(derived_);
        keep();
    }

    void dh() {
        std::size_t len = out_.size();
        require(EVP_PKEY_derive_set_peer_ex(derive_.get(), peer_.get(), 0) == 1 &&
                    EVP_PKEY_derive(derive_.get(), out_.data(), &len) == 1,
                "derive");
        keep();
    }

    // handshakeWork does the X25519 operations of one handshake pair.
    void handshakeWork(int derivations, int agreements) {
        for (int i = 0; i < derivations; ++i) derivePublic();
        for (int i = 0; i < agreements; ++i) dh();
    }

private:
    // require stops the run: a figure of a failing path would mean nothing.
    static void require(bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "raw X25519 failed: %s\n", what);
        std::abort();
    }

    static noise::ossl::PkeyPtr privateKey(const Key& priv) {
        noise::ossl::PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
        require(key != nullptr, "raw private key");
        return key;
    }

    // keep makes the compiler assume the output is read.
    void keep() { __asm__ __volatile__("" : : "r"(out_.data()) : "memory"); }

    Key derived_;
    noise::ossl::PkeyPtr own_;
    noise::ossl::PkeyPtr peer_;
    noise::ossl::PkeyCtxPtr derive_;
    Key out_{};
};

// privateKey gives a fixed private key for `seed`.
inline RawX25519::Key privateKey(uint8_t seed) {
    RawX25519::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 7 * i);
    return key;
}

// StaticKeys: both sides' static key pairs (seeds 1 and 2); other seeds
// serve for ephemeral and transport keys.
struct StaticKeys {
    RawX25519::Key initiatorPrivate = privateKey(1);
    RawX25519::Key responderPrivate = privateKey(2);
    RawX25519::Key initiatorPublic = RawX25519::publicKey(initiatorPrivate);
    RawX25519::Key responderPublic = RawX25519::publicKey(responderPrivate);
};

}  // namespace vorn::bench
