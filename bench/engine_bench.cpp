// Engine benchmarks: whole KK and NK handshake pairs and transport seal+open
// through the engine, beside the X25519 and ChaCha20-Poly1305 work underneath
// done with libcrypto directly in its cheapest form (contexts keyed once and
// reused, no peer validation). bench/ratios.py turns a JSON run into the
// engine-to-raw ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secure.hpp"
#include "noise/handshake_state.hpp"
#include "noise/transport_state.hpp"
#include "noise/openssl_handles.hpp"
#include "noise/protocol.hpp"
#include "bench_keys.hpp"
#include "setup/construction.hpp"
#include "setup/guarded_x25519.hpp"

namespace {

using vorn::Bytes32;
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

using vorn::bench::privateKey;
using vorn::bench::StaticKeys;

const StaticKeys& staticKeys() {
    static const StaticKeys keys;
    return keys;
}

// buildSide builds one side with GuardedResolver and the fixed prologue, as
// sessions are built, but hands the engine the static private key alone: the
// engine then derives its public key once per side, which the X25519 budget
// of a handshake pair counts.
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

// One transport message sealed by the initiator and opened by the responder.
class EngineTransport {
public:
    explicit EngineTransport(std::size_t size)
        : sides_(handshakePair(true)), plaintext_(size, 0xa5), ciphertext_(size + vorn::noise::TAGLEN),
          opened_(ciphertext_.size()) {}

    void sealOpen() {
        must(sides_.first.writeMessage(plaintext_, ciphertext_), "transport write");
        must(sides_.second.readMessage(ciphertext_, opened_), "transport read");
        benchmark::DoNotOptimize(opened_.data());
    }

private:
    std::pair<TransportState, TransportState> sides_;
    std::vector<uint8_t> plaintext_, ciphertext_, opened_;
};

// ---- libcrypto directly ----

using vorn::noise::ossl::CipherCtxPtr;
using CipherPtr = std::unique_ptr<EVP_CIPHER, vorn::noise::ossl::Deleter<EVP_CIPHER_free>>;

// X25519 as cheaply as libcrypto allows (bench/bench_keys.hpp): derivations
// with one private key, agreements of another with the responder's static
// public key.
vorn::bench::RawX25519 rawX25519() {
    return vorn::bench::RawX25519(privateKey(3), privateKey(4), staticKeys().responderPublic);
}

// ChaCha20-Poly1305 with one keyed context; each message sets only the
// nonce, as the Noise transport does.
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
        const auto iv = vorn::noise::chachaPolyNonce(n);
        return EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, iv.data(), encrypt, nullptr) == 1;
    }

    CipherCtxPtr ctx_;
};

// The transport's AEAD work done directly: one context per direction, as the
// two sides of a session have.
class RawTransport {
public:
    explicit RawTransport(std::size_t size)
        : plaintext_(size, 0xa5), ciphertext_(size + vorn::noise::TAGLEN), opened_(size) {}

    void sealOpen() {
        sealer_.seal(n_, plaintext_, ciphertext_);
        opener_.open(n_, ciphertext_, opened_);
        ++n_;
        benchmark::DoNotOptimize(opened_.data());
    }

private:
    RawAead sealer_{1};
    RawAead opener_{0};
    uint64_t n_ = 0;
    std::vector<uint8_t> plaintext_, ciphertext_, opened_;
};

// The hashing of one handshake pair as the Noise framework prescribes it,
// HMAC-BLAKE2s HKDF and MixHash, done with EVP in its cheapest form: one
// digest context, kept, and the pads built once per HMAC. Every HKDF gives
// two outputs; every MixHash hashes h and 32 bytes.
class RawHashing {
public:
    RawHashing() : ctx_(EVP_MD_CTX_new()) {
        static const MdPtr md(EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr));
        md_ = md.get();
        check(md_ != nullptr && ctx_ != nullptr, "digest context");
    }

    // handshakeWork does the hashing of one pair: `keyed` HKDFs of a DH
    // result, `unkeyed` of nothing (Split), and `hashes` MixHashes.
    void handshakeWork(int keyed, int unkeyed, int hashes) {
        for (int i = 0; i < keyed; ++i) hkdf(chainingKey_);
        for (int i = 0; i < unkeyed; ++i) hkdf({});
        for (int i = 0; i < hashes; ++i) hash(h_, chainingKey_, h_);
        benchmark::DoNotOptimize(h_.data());
    }

private:
    using MdPtr = std::unique_ptr<EVP_MD, vorn::noise::ossl::Deleter<EVP_MD_free>>;
    using Block = std::array<uint8_t, vorn::noise::BLOCKLEN>;

    void hash(std::span<const uint8_t> a, std::span<const uint8_t> b, Bytes32& out) {
        unsigned int len = 0;
        check(EVP_DigestInit_ex2(ctx_.get(), md_, nullptr) == 1 && EVP_DigestUpdate(ctx_.get(), a.data(), a.size()) == 1 &&
                  (b.empty() || EVP_DigestUpdate(ctx_.get(), b.data(), b.size()) == 1) &&
                  EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) == 1,
              "raw hash");
    }

    void hmac(const Bytes32& key, std::span<const uint8_t> data, Bytes32& out) {
        Block pad;
        pad.fill(0x36);
        for (std::size_t i = 0; i < key.size(); ++i) pad[i] ^= key[i];
        Bytes32 inner;
        hash(pad, data, inner);
        for (uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
        hash(pad, inner, out);
    }

    void hkdf(std::span<const uint8_t> ikm) {
        Bytes32 temp, first, second;
        hmac(chainingKey_, ikm, temp);
        const uint8_t one = 1;
        hmac(temp, {&one, 1}, first);
        std::array<uint8_t, 33> next{};
        std::copy(first.begin(), first.end(), next.begin());
        next[32] = 2;
        hmac(temp, next, second);
        chainingKey_ = first;
        benchmark::DoNotOptimize(second.data());
    }

    vorn::noise::ossl::MdCtxPtr ctx_;
    const EVP_MD* md_ = nullptr;
    Bytes32 chainingKey_ = privateKey(6);
    Bytes32 h_ = privateKey(7);
};

// ---- the benchmarks ----

using vorn::bench::KK_AGREEMENTS;
using vorn::bench::KK_DERIVATIONS;
using vorn::bench::NK_AGREEMENTS;
using vorn::bench::NK_DERIVATIONS;

// The hashing of one pair: KK mixes four DH results into the chaining key on
// each side and splits on each; NK two and a split. The MixHashes: the
// protocol name, the prologue, the pre-message static keys, both ephemeral
// keys and both payloads, on each side.
constexpr int KK_KEYED_HKDFS = 8, KK_SPLITS = 2, KK_HASHES = 16;
constexpr int NK_KEYED_HKDFS = 4, NK_SPLITS = 2, NK_HASHES = 14;

void BM_KkHandshakePair(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(handshakePair(true));
}
BENCHMARK(BM_KkHandshakePair)->Unit(benchmark::kMicrosecond);

void BM_NkHandshakePair(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(handshakePair(false));
}
BENCHMARK(BM_NkHandshakePair)->Unit(benchmark::kMicrosecond);

void transportSizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : TRANSPORT_SIZES) b->Arg(size);
}

template <class Transport>
void sealOpenLoop(benchmark::State& state) {
    Transport transport(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) transport.sealOpen();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_TransportSealOpen(benchmark::State& state) { sealOpenLoop<EngineTransport>(state); }
BENCHMARK(BM_TransportSealOpen)->Apply(transportSizes);

void BM_RawX25519Derive(benchmark::State& state) {
    auto raw = rawX25519();
    for (auto _ : state) raw.derivePublic();
}
BENCHMARK(BM_RawX25519Derive)->Unit(benchmark::kMicrosecond);

void BM_RawX25519Dh(benchmark::State& state) {
    auto raw = rawX25519();
    for (auto _ : state) raw.dh();
}
BENCHMARK(BM_RawX25519Dh)->Unit(benchmark::kMicrosecond);

void BM_RawHashingKk(benchmark::State& state) {
    RawHashing raw;
    for (auto _ : state) raw.handshakeWork(KK_KEYED_HKDFS, KK_SPLITS, KK_HASHES);
}
BENCHMARK(BM_RawHashingKk)->Unit(benchmark::kMicrosecond);

void BM_RawHashingNk(benchmark::State& state) {
    RawHashing raw;
    for (auto _ : state) raw.handshakeWork(NK_KEYED_HKDFS, NK_SPLITS, NK_HASHES);
}
BENCHMARK(BM_RawHashingNk)->Unit(benchmark::kMicrosecond);

void BM_RawAeadSealOpen(benchmark::State& state) { sealOpenLoop<RawTransport>(state); }
BENCHMARK(BM_RawAeadSealOpen)->Apply(transportSizes);

// The library's wipe of what held plaintext in one round trip, alone: the
// copy of the sealed plaintext (n bytes) and the opened output (n + 16),
// both in cache, as they are there right after the AEAD. In the JVM harness
// the same wipe is lost in the rounds' noise at large sizes.
void BM_PlaintextWipe(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<uint8_t> sealed(size, 0xa5), opened(size + vorn::noise::TAGLEN, 0x5a);
    for (auto _ : state) {
        vorn::secureWipe(sealed);
        vorn::secureWipe(opened);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlaintextWipe)->Apply(transportSizes);

// Paired runs: on a shared machine the load changes between one benchmark
// and the next, so a ratio of two separate benchmarks drifts. These
// alternate the engine's work and the same work done directly in short
// slices and report the ratio of the two accumulated times as the counter
// engine_to_raw.
template <class Engine, class Raw>
void paired(benchmark::State& state, int slice, Engine&& engine, Raw&& raw) {
    using Clock = std::chrono::steady_clock;
    Clock::duration engineTime{}, rawTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < slice; ++i) engine();
        const auto middle = Clock::now();
        for (int i = 0; i < slice; ++i) raw();
        engineTime += middle - start;
        rawTime += Clock::now() - middle;
    }
    state.counters["engine_to_raw"] =
        static_cast<double>(engineTime.count()) / static_cast<double>(std::max<Clock::rep>(rawTime.count(), 1));
}

void BM_PairedKkHandshake(benchmark::State& state) {
    auto raw = rawX25519();
    paired(state, 1, [] { benchmark::DoNotOptimize(handshakePair(true)); },
           [&] { raw.handshakeWork(KK_DERIVATIONS, KK_AGREEMENTS); });
}
BENCHMARK(BM_PairedKkHandshake)->Unit(benchmark::kMicrosecond);

void BM_PairedNkHandshake(benchmark::State& state) {
    auto raw = rawX25519();
    paired(state, 1, [] { benchmark::DoNotOptimize(handshakePair(false)); },
           [&] { raw.handshakeWork(NK_DERIVATIONS, NK_AGREEMENTS); });
}
BENCHMARK(BM_PairedNkHandshake)->Unit(benchmark::kMicrosecond);

void BM_PairedTransport(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    EngineTransport engine(size);
    RawTransport raw(size);
    // Slices long enough that reading the clock stays out of the figures.
    paired(state, 16, [&] { engine.sealOpen(); }, [&] { raw.sealOpen(); });
}
BENCHMARK(BM_PairedTransport)->Apply(transportSizes);

}  // namespace

BENCHMARK_MAIN();
