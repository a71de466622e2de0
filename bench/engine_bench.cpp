// Engine benchmarks: whole KK and NK handshake pairs and transport seal+open
// through the engine, beside the X25519 and ChaCha20-Poly1305 work underneath
// done with libcrypto directly in its cheapest form (contexts keyed once and
// reused, no peer validation). bench/ratios.py turns a JSON run into the
// engine-to-raw ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "noise/handshake_state.hpp"
#include "noise/openssl_handles.hpp"
#include "noise/protocol.hpp"
#include "setup/construction.hpp"
#include "setup/guarded_x25519.hpp"

namespace {

using vorn::noise::Bytes32;
using vorn::noise::HandshakeState;
using vorn::noise::Role;
using vorn::noise::TransportState;

// The transport sizes measured: small, typical, large and the largest
// plaintext a transport message can carry.
constexpr int64_t TRANSPORT_SIZES[] = {64, 1024, 16384, 65519};

// fail stops the run at the first failure: a benchmark that measured a
// failing path would report a meaningless figure.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
}

template <class T>
T must(vorn::noise::Result<T> result, const char* what) {
    if (!result) fail(what);
    return std::move(result).value();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

Bytes32 privateKey(uint8_t seed) {
    Bytes32 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 7 * i);
    return key;
}

struct StaticKeys {
    Bytes32 initiatorPrivate = privateKey(1);
    Bytes32 responderPrivate = privateKey(2);
    Bytes32 initiatorPublic = must(vorn::noise::x25519PublicKey(initiatorPrivate), "initiator public key");
    Bytes32 responderPublic = must(vorn::noise::x25519PublicKey(responderPrivate), "responder public key");
};

const StaticKeys& staticKeys() {
    static const StaticKeys keys;
    return keys;
}

// buildSide builds one side as session construction does: GuardedResolver,
// the fixed prologue, and the static private key alone, so that the engine
// derives its public key once.
HandshakeState buildSide(std::string_view protocol, Role role, const Bytes32* localPrivate,
                         const Bytes32* remotePublic) {
    auto params = must(vorn::noise::parseProtocolName(protocol), "protocol name");
    vorn::noise::HandshakeConfig config(std::move(params), std::make_unique<vorn::GuardedResolver>());
    check(config.setPrologue(vorn::PROLOGUE).ok(), "prologue");
    if (localPrivate != nullptr) check(config.setLocalPrivateKey(*localPrivate).ok(), "local private key");
    if (remotePublic != nullptr) check(config.setRemotePublicKey(*remotePublic).ok(), "remote public key");
    return must(std::move(config).build(role), "build");
}

// handshakePair runs both messages between fresh sides (random ephemerals,
// empty payloads) and turns both into transport mode.
std::pair<TransportState, TransportState> handshakePair(bool kk) {
    const StaticKeys& keys = staticKeys();
    const std::string_view protocol = kk ? vorn::KK_PROTOCOL : vorn::NK_PROTOCOL;
    HandshakeState initiator = buildSide(protocol, Role::Initiator, kk ? &keys.initiatorPrivate : nullptr,
                                         &keys.responderPublic);
    HandshakeState responder = buildSide(protocol, Role::Responder, &keys.responderPrivate,
                                         kk ? &keys.initiatorPublic : nullptr);
    std::array<uint8_t, 64> message{};
    std::array<uint8_t, 64> payload{};
    const std::size_t first = must(initiator.writeMessage({}, message), "write message 1");
    must(responder.readMessage(std::span(message).first(first), payload), "read message 1");
    const std::size_t second = must(responder.writeMessage({}, message), "write message 2");
    must(initiator.readMessage(std::span(message).first(second), payload), "read message 2");
    return {must(std::move(initiator).intoTransport(), "initiator transport"),
            must(std::move(responder).intoTransport(), "responder transport")};
}

void BM_KkHandshakePair(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(handshakePair(true));
}
BENCHMARK(BM_KkHandshakePair)->Unit(benchmark::kMicrosecond);

void BM_NkHandshakePair(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(handshakePair(false));
}
BENCHMARK(BM_NkHandshakePair)->Unit(benchmark::kMicrosecond);

// One transport message sealed by the initiator and opened by the responder.
void BM_TransportSealOpen(benchmark::State& state) {
    auto [initiator, responder] = handshakePair(true);
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<uint8_t> plaintext(size, 0xa5);
    std::vector<uint8_t> ciphertext(size + vorn::noise::TAGLEN);
    std::vector<uint8_t> opened(ciphertext.size());
    for (auto _ : state) {
        must(initiator.writeMessage(plaintext, ciphertext), "transport write");
        must(responder.readMessage(ciphertext, opened), "transport read");
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransportSealOpen)->ArgsProduct({{std::begin(TRANSPORT_SIZES), std::end(TRANSPORT_SIZES)}});

// ---- libcrypto directly ----

using vorn::noise::ossl::CipherCtxPtr;
using vorn::noise::ossl::CipherPtr;
using vorn::noise::ossl::PkeyCtxPtr;
using vorn::noise::ossl::PkeyPtr;

PkeyPtr rawPrivate(const Bytes32& priv) {
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
    check(key != nullptr, "raw private key");
    return key;
}

// X25519 public-key derivation: wrapping a private key makes libcrypto
// derive its public half, which is then read back.
void BM_RawX25519Derive(benchmark::State& state) {
    const Bytes32 priv = privateKey(3);
    Bytes32 pub{};
    for (auto _ : state) {
        PkeyPtr key = rawPrivate(priv);
        std::size_t len = pub.size();
        check(EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) == 1, "raw public key");
        benchmark::DoNotOptimize(pub.data());
    }
}
BENCHMARK(BM_RawX25519Derive)->Unit(benchmark::kMicrosecond);

// X25519 DH with the derive context of the own key made once and the peer
// key already wrapped: what remains is setting the peer and the scalar
// multiplication.
void BM_RawX25519Dh(benchmark::State& state) {
    PkeyPtr own = rawPrivate(privateKey(4));
    const Bytes32 peerPublic = staticKeys().responderPublic;
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    PkeyCtxPtr derive(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    check(peer && derive && EVP_PKEY_derive_init(derive.get()) == 1, "derive context");
    Bytes32 shared{};
    for (auto _ : state) {
        std::size_t len = shared.size();
        check(EVP_PKEY_derive_set_peer_ex(derive.get(), peer.get(), 0) == 1 &&
                  EVP_PKEY_derive(derive.get(), shared.data(), &len) == 1,
              "derive");
        benchmark::DoNotOptimize(shared.data());
    }
}
BENCHMARK(BM_RawX25519Dh)->Unit(benchmark::kMicrosecond);

// ChaCha20-Poly1305 seal and open with one keyed context per direction;
// each message sets only the nonce, as the Noise transport does.
class RawAead {
public:
    explicit RawAead(int encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
        static const CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
        const Bytes32 key = privateKey(5);
        check(cipher && ctx_ && EVP_CipherInit_ex2(ctx_.get(), cipher.get(), key.data(), nullptr, encrypt, nullptr) == 1,
              "cipher context");
    }

    void seal(uint64_t n, std::span<const uint8_t> plaintext, std::span<uint8_t> out) {
        int len = 0;
        const std::size_t size = plaintext.size();
        check(restart(n, 1) && EVP_CipherUpdate(ctx_.get(), out.data(), &len, plaintext.data(), static_cast<int>(size)) == 1 &&
                  EVP_CipherFinal_ex(ctx_.get(), out.data() + size, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, vorn::noise::TAGLEN, out.data() + size) == 1,
              "raw seal");
    }

    void open(uint64_t n, std::span<const uint8_t> ciphertext, std::span<uint8_t> out) {
        int len = 0;
        const std::size_t size = ciphertext.size() - vorn::noise::TAGLEN;
        uint8_t tail[vorn::noise::TAGLEN];
        check(restart(n, 0) && EVP_CipherUpdate(ctx_.get(), out.data(), &len, ciphertext.data(), static_cast<int>(size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, vorn::noise::TAGLEN,
                                      const_cast<uint8_t*>(ciphertext.data() + size)) == 1 &&
                  EVP_CipherFinal_ex(ctx_.get(), tail, &len) == 1,
              "raw open");
    }

private:
    bool restart(uint64_t n, int encrypt) {
        uint8_t iv[12] = {};
        for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<uint8_t>(n >> (8 * i));
        return EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, iv, encrypt, nullptr) == 1;
    }

    CipherCtxPtr ctx_;
};

void BM_RawAeadSealOpen(benchmark::State& state) {
    RawAead sealer(1);
    RawAead opener(0);
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<uint8_t> plaintext(size, 0xa5);
    std::vector<uint8_t> ciphertext(size + vorn::noise::TAGLEN);
    std::vector<uint8_t> opened(size);
    uint64_t n = 0;
    for (auto _ : state) {
        sealer.seal(n, plaintext, ciphertext);
        opener.open(n, ciphertext, opened);
        ++n;
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawAeadSealOpen)->ArgsProduct({{std::begin(TRANSPORT_SIZES), std::end(TRANSPORT_SIZES)}});

}  // namespace

BENCHMARK_MAIN();
