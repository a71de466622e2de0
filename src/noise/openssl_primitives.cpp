// The default primitives, over OpenSSL 3 libcrypto. Algorithms are fetched
// once per process; each object keeps its own keyed context so that the
// per-message work is only the cryptography.
//
// None of these primitives refuses any input of the right size, except that
// X25519 refuses to produce an all-zero shared secret. So every other failure
// of a libcrypto call is memory exhaustion or a libcrypto that cannot work,
// and ends the process through the fatal path, naming the call; it must never
// reach Java looking like a refused key.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

#include "base/fatal.hpp"
#include "noise/ct_validation.hpp"
#include "noise/openssl_handles.hpp"
#include "noise/primitives.hpp"

namespace vorn::noise {

namespace {

// required gives `made`, the result of the libcrypto call `call`, and ends
// the process if the call gave nothing.
template <class T>
T* required(T* made, const char* call) noexcept {
    if (made == nullptr) fatalInvariant(call);
    return made;
}

// check ends the process if the libcrypto call `call` did not succeed.
void check(bool succeeded, const char* call) noexcept {
    if (!succeeded) fatalInvariant(call);
}

// Process-wide algorithm handles, fetched on first use.
const EVP_CIPHER* chachaPoly() {
    static EVP_CIPHER* const cipher =
        required(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr), "libcrypto: EVP_CIPHER_fetch failed");
    return cipher;
}

const EVP_MD* blake2s() {
    static EVP_MD* const md = required(EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr), "libcrypto: EVP_MD_fetch failed");
    return md;
}

using ossl::CipherCtxPtr;
using ossl::MdCtxPtr;
using ossl::PkeyCtxPtr;
using ossl::PkeyPtr;

class OsRandom final : public RandomSource {
public:
    Result<void> fill(std::span<uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            // Bionic only wraps getrandom from API 28; the system call itself
            // is older, and /dev/urandom covers kernels without it.
            const long got = syscall(SYS_getrandom, out.data() + done, out.size() - done, 0);
            if (got > 0) {
                done += static_cast<std::size_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == ENOSYS) return fromUrandom(out.subspan(done));
            return Failure{Error::rng()};
        }
        return {};
    }

private:
    static Result<void> fromUrandom(std::span<uint8_t> out) {
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Failure{Error::rng()};
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = read(fd, out.data() + done, out.size() - done);
            if (got > 0) done += static_cast<std::size_t>(got);
            else if (!(got < 0 && errno == EINTR)) break;
        }
        close(fd);
        if (done != out.size()) return Failure{Error::rng()};
        return {};
    }
};

// importX25519 wraps a private key, with `pub` as its public half when given,
// into an EVP_PKEY; without `pub` libcrypto derives the public half. Every 32
// bytes are an X25519 private key. Each thread keeps one import context,
// which spares the lookup of the key manager by name that every
// EVP_PKEY_new_raw_private_key call makes.
PkeyPtr importX25519(std::span<const uint8_t, DHLEN> priv, const Bytes32* pub) {
    thread_local const PkeyCtxPtr ctx = [] {
        PkeyCtxPtr made(required(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr),
                                 "libcrypto: EVP_PKEY_CTX_new_from_name failed"));
        check(EVP_PKEY_fromdata_init(made.get()) == 1, "libcrypto: EVP_PKEY_fromdata_init failed");
        return made;
    }();
    const auto octets = [](const char* name, const uint8_t* bytes) {
        return OSSL_PARAM_construct_octet_string(name, const_cast<uint8_t*>(bytes), DHLEN);
    };
    OSSL_PARAM params[] = {
        octets(OSSL_PKEY_PARAM_PRIV_KEY, priv.data()),
        pub != nullptr ? octets(OSSL_PKEY_PARAM_PUB_KEY, pub->data()) : OSSL_PARAM_construct_end(),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) == 1, "libcrypto: EVP_PKEY_fromdata failed");
    return PkeyPtr(key);
}

// derivedPublicKey gives the public half that libcrypto derived for `key`.
Bytes32 derivedPublicKey(const EVP_PKEY* key) {
    Bytes32 pub{};
    std::size_t len = DHLEN;
    check(EVP_PKEY_get_raw_public_key(key, pub.data(), &len) == 1 && len == DHLEN,
          "libcrypto: EVP_PKEY_get_raw_public_key failed");
    VORN_CT_DECLASSIFY(pub.data(), pub.size());  // a public key, though computed from a secret
    return pub;
}

// X25519's base point, u = 9.
constexpr Bytes32 BASE_POINT = {9};

// X25519 key slot: the private key wrapped into one EVP_PKEY, and one derive
// context that serves every DH of the slot.
class X25519 final : public DhFunction {
public:
    // setPrivateKey cannot fail: X25519 accepts every private key. libcrypto
    // derives the public key while importing, by fixed-base code with no
    // branch on the key, which is what tests/ct holds the local key check to;
    // an agreement with the base point (as generateKeyPair makes) branches on
    // whether its result is zero, which it never is, but memcheck cannot know.
    Result<void> setPrivateKey(std::span<const uint8_t, DHLEN> priv) override {
        install(importX25519(priv, nullptr));
        public_ = derivedPublicKey(key_.get());
        return {};
    }

    // generateKeyPair computes the public key as X25519(priv, 9) with one
    // agreement on the slot's own derive context, which takes about a fifth
    // less time on x86-64 than libcrypto's fixed-base derivation. The import
    // is given zeros for the public half, so that it derives nothing:
    // libcrypto reads only the private half of its own key in an agreement,
    // and the slot keeps the public key itself.
    Result<void> generateKeyPair(RandomSource& rng) override {
        SecretKey priv;
        auto drawn = rng.fill(priv.span());
        if (!drawn) return drawn;
        static constexpr Bytes32 unread{};
        install(importX25519(priv.span(), &unread));
        if (!agree(BASE_POINT, public_)) fatalInvariant("X25519 with the base point is never zero");
        VORN_CT_DECLASSIFY(public_.data(), public_.size());  // a public key, though computed from a secret
        return {};
    }

    bool hasKey() const override { return key_ != nullptr; }
    std::span<const uint8_t, DHLEN> publicKey() const override { return public_; }

    Result<void> dh(std::span<const uint8_t, DHLEN> peer, std::span<uint8_t, DHLEN> out) override {
        if (!derive_) fatalInvariant("a key agreement uses a key slot that holds a key");
        if (!agree(peer, out)) return Failure{Error::dh()};
        return {};
    }

private:
    // install makes `key` the slot's key, with a derive context of its own.
    void install(PkeyPtr key) {
        PkeyCtxPtr derive(required(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr),
                                   "libcrypto: EVP_PKEY_CTX_new_from_pkey failed"));
        check(EVP_PKEY_derive_init(derive.get()) == 1, "libcrypto: EVP_PKEY_derive_init failed");
        key_ = std::move(key);
        derive_ = std::move(derive);
    }

    // agree writes X25519 of the slot's key and `peer` into `out`. It gives
    // false only where libcrypto refuses an all-zero shared secret. The
    // refusal is expected, so what libcrypto records of it on this thread's
    // error queue is taken off again: the process's other users of the same
    // libcrypto (the JVM's, the app's) must not inherit it.
    bool agree(std::span<const uint8_t, DHLEN> peer, std::span<uint8_t, DHLEN> out) {
        // The peer is checked by the guard above us; libcrypto's own check
        // would only cost another context.
        check(EVP_PKEY_derive_set_peer_ex(derive_.get(), scratchPeer(peer), 0) == 1,
              "libcrypto: EVP_PKEY_derive_set_peer_ex failed");
        std::size_t len = DHLEN;
        ERR_set_mark();
        if (EVP_PKEY_derive(derive_.get(), out.data(), &len) != 1) {
            ERR_pop_to_mark();
            return false;
        }
        ERR_clear_last_mark();
        if (len != DHLEN) fatalInvariant("libcrypto: EVP_PKEY_derive gave a short X25519 secret");
        return true;
    }

    // scratchPeer gives an EVP_PKEY holding `pub`. Making an EVP_PKEY looks its key manager up by name and
    // costs about a tenth of the DH itself, so each thread keeps one and
    // overwrites its public key for every agreement. The derive context
    // reads the peer only inside EVP_PKEY_derive, right after this thread
    // set it, so a context that still refers to it afterwards never sees
    // another agreement's key.
    static EVP_PKEY* scratchPeer(std::span<const uint8_t, DHLEN> pub) {
        thread_local PkeyPtr key;
        if (!key) {
            key.reset(required(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, pub.data(), DHLEN),
                               "libcrypto: EVP_PKEY_new_raw_public_key_ex failed"));
            return key.get();
        }
        check(EVP_PKEY_set1_encoded_public_key(key.get(), pub.data(), DHLEN) == 1,
              "libcrypto: EVP_PKEY_set1_encoded_public_key failed");
        return key.get();
    }

    PkeyPtr key_;
    PkeyCtxPtr derive_;
    Bytes32 public_{};
};

class Blake2s final : public HashFunction {
public:
    Blake2s() : ctx_(required(EVP_MD_CTX_new(), "libcrypto: EVP_MD_CTX_new failed")) {}
    void begin() override {
        check(EVP_DigestInit_ex2(ctx_.get(), blake2s(), nullptr) == 1, "libcrypto: EVP_DigestInit_ex2 failed");
    }
    void update(std::span<const uint8_t> data) override {
        check(data.empty() || EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1,
              "libcrypto: EVP_DigestUpdate failed");
    }
    void finish(std::span<uint8_t, HASHLEN> out) override {
        unsigned int len = 0;
        check(EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) == 1 && len == HASHLEN,
              "libcrypto: EVP_DigestFinal_ex failed");
    }

private:
    MdCtxPtr ctx_;
};

// ChaCha20-Poly1305 with one context keyed once; each message only sets the
// nonce (4 zero bytes, then n little-endian).
class ChaChaPoly final : public CipherFunction {
public:
    ChaChaPoly() : ctx_(required(EVP_CIPHER_CTX_new(), "libcrypto: EVP_CIPHER_CTX_new failed")) {}

    void setKey(std::span<const uint8_t, KEYLEN> key) override {
        check(EVP_CipherInit_ex2(ctx_.get(), chachaPoly(), key.data(), nullptr, 1, nullptr) == 1,
              "libcrypto: EVP_CipherInit_ex2 failed");
    }

    void seal(uint64_t nonce, std::span<const uint8_t> ad, std::span<const uint8_t> plaintext,
              std::span<uint8_t> out) override {
        start(nonce, 1, ad);
        int len = 0;
        check(plaintext.empty() || EVP_CipherUpdate(ctx_.get(), out.data(), &len, plaintext.data(),
                                                    static_cast<int>(plaintext.size())) == 1,
              "libcrypto: EVP_CipherUpdate failed");
        check(EVP_CipherFinal_ex(ctx_.get(), out.data() + plaintext.size(), &len) == 1,
              "libcrypto: EVP_CipherFinal_ex failed");
        check(EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, TAGLEN, out.data() + plaintext.size()) == 1,
              "libcrypto: EVP_CIPHER_CTX_ctrl failed");
    }

    bool open(uint64_t nonce, std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext,
              std::span<uint8_t> out) override {
        const std::size_t plainLen = ciphertext.size() - TAGLEN;
        start(nonce, 0, ad);
        int len = 0;
        check(plainLen == 0 ||
                  EVP_CipherUpdate(ctx_.get(), out.data(), &len, ciphertext.data(), static_cast<int>(plainLen)) == 1,
              "libcrypto: EVP_CipherUpdate failed");
        check(EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, TAGLEN,
                                  const_cast<uint8_t*>(ciphertext.data() + plainLen)) == 1,
              "libcrypto: EVP_CIPHER_CTX_ctrl failed");
        uint8_t tail[TAGLEN];
        if (EVP_CipherFinal_ex(ctx_.get(), tail, &len) == 1) return true;
        secureWipe(out.first(plainLen));  // unauthenticated plaintext never leaves
        return false;
    }

    std::unique_ptr<CipherFunction> another() const override { return std::make_unique<ChaChaPoly>(); }

private:
    void start(uint64_t nonce, int encrypt, std::span<const uint8_t> ad) {
        const auto iv = chachaPolyNonce(nonce);
        int len = 0;
        check(EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, iv.data(), encrypt, nullptr) == 1,
              "libcrypto: EVP_CipherInit_ex2 failed");
        check(ad.empty() || EVP_CipherUpdate(ctx_.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1,
              "libcrypto: EVP_CipherUpdate failed");
    }

    CipherCtxPtr ctx_;
};

// setUpLibcrypto initialises libcrypto once, before this library's first
// other call into it, without the clean-up that libcrypto otherwise registers
// to run at exit: that frees its providers and the algorithms fetched above
// while a thread of the app may still be inside a call, or start one. The
// process's end releases all of it anyway. Every object of this file comes
// from x25519PublicKey or from the resolver, which call this first. A
// libcrypto that another user in the process set up before us (the host's
// shared one) keeps that user's choice; the one linked into the Android
// library is ours alone.
void setUpLibcrypto() noexcept {
    static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    if (!ready) fatalInvariant("libcrypto: OPENSSL_init_crypto failed");
}

}  // namespace

Bytes32 x25519PublicKey(std::span<const uint8_t, DHLEN> priv) {
    setUpLibcrypto();
    return derivedPublicKey(importX25519(priv, nullptr).get());
}

std::unique_ptr<RandomSource> DefaultResolver::resolveRandom() { return std::make_unique<OsRandom>(); }

std::unique_ptr<DhFunction> DefaultResolver::resolveDh(DhChoice choice) {
    if (choice != DhChoice::Curve25519) return nullptr;
    setUpLibcrypto();
    return std::make_unique<X25519>();
}

std::unique_ptr<HashFunction> DefaultResolver::resolveHash(HashChoice choice) {
    if (choice != HashChoice::Blake2s) return nullptr;
    setUpLibcrypto();
    return std::make_unique<Blake2s>();
}

std::unique_ptr<CipherFunction> DefaultResolver::resolveCipher(CipherChoice choice) {
    if (choice != CipherChoice::ChaChaPoly) return nullptr;
    setUpLibcrypto();
    return std::make_unique<ChaChaPoly>();
}

}  // namespace vorn::noise
