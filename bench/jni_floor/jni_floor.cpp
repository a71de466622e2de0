// The cheapest transport call across JNI that still keeps the library's
// boundary rules: the array is copied in with GetByteArrayRegion (never
// pinned), one lock is held around the handle lookup and one
// ChaCha20-Poly1305 seal or open, and the result goes out through
// NewByteArray and SetByteArrayRegion. Nothing else: no null, length or
// exception checks, no nonce limit, no state machine. The JVM harness
// (bench/jvm/JniFloor.java) measures the library against it.
//
// The AEAD is used as the library uses it: one context per direction keyed
// once, the 12-byte nonce (4 zero bytes, then the 64-bit little-endian
// counter) set for every message. The *Wiping variants add the library's own
// wipe of the buffers that carried plaintext, so that the harness can show
// what the wipe costs on its own; the *Checked variants add to that the three
// ExceptionCheck calls every call of the library makes by rule, one before
// any other JNI call, one after GetArrayLength and one after NewByteArray, so
// that the harness can show what those cost.
#include <jni.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/secure.hpp"
#include "noise/openssl_handles.hpp"
#include "noise/primitives.hpp"
#include "registry/registry.hpp"

namespace {

constexpr std::size_t KEYLEN = 32;
constexpr std::size_t TAGLEN = 16;

const EVP_CIPHER* chachaPoly() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (cipher == nullptr) std::abort();
    return cipher;
}

// One direction of a session: a context keyed once, and its nonce.
class Direction {
public:
    Direction(const uint8_t* key, int encrypt) : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
        if (!ctx_ || EVP_CipherInit_ex2(ctx_.get(), chachaPoly(), key, nullptr, encrypt, nullptr) != 1) std::abort();
    }

    void seal(const uint8_t* plaintext, std::size_t size, uint8_t* out) {
        restart();
        int len = 0;
        if ((size != 0 && EVP_CipherUpdate(ctx_.get(), out, &len, plaintext, static_cast<int>(size)) != 1) ||
            EVP_CipherFinal_ex(ctx_.get(), out + size, &len) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, TAGLEN, out + size) != 1) {
            std::abort();
        }
        ++n_;
    }

    bool open(const uint8_t* ciphertext, std::size_t size, uint8_t* out) {
        const std::size_t plainLen = size - TAGLEN;
        restart();
        int len = 0;
        uint8_t tail[TAGLEN];
        if ((plainLen != 0 &&
             EVP_CipherUpdate(ctx_.get(), out, &len, ciphertext, static_cast<int>(plainLen)) != 1) ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, TAGLEN,
                                const_cast<uint8_t*>(ciphertext + plainLen)) != 1) {
            std::abort();
        }
        if (EVP_CipherFinal_ex(ctx_.get(), tail, &len) != 1) return false;
        ++n_;
        return true;
    }

private:
    void restart() {
        const auto iv = vorn::noise::chachaPolyNonce(n_);
        if (EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, iv.data(), encrypt_, nullptr) != 1) std::abort();
    }

    vorn::noise::ossl::CipherCtxPtr ctx_;
    int encrypt_;
    uint64_t n_ = 0;
};

struct Session {
    Direction send;
    Direction receive;
};

// The same lock kind as the library's registry, so that the one-thread
// figures carry the same uncontended cost (one compare-exchange to take it,
// one exchange to release it) and a difference is never the lock's.
vorn::RegistryLock lock;
std::unordered_map<int64_t, Session>& sessions() {
    static auto& map = *new std::unordered_map<int64_t, Session>();
    return map;
}
std::atomic<int64_t> nextHandle{1};

// A native copy of one array, inside the object when small, as the library's
// buffers are, so that neither path pays an allocation the other does not.
// Not zero-filled: every byte read was written first.
class Buffer {
public:
    explicit Buffer(std::size_t size) : size_(size) {
        if (size > sizeof(inline_)) heap_.reset(new uint8_t[size]);
    }
    uint8_t* data() noexcept { return heap_ ? heap_.get() : inline_; }
    std::size_t size() const noexcept { return size_; }
    void wipe() noexcept { vorn::secureWipe({data(), size_}); }

private:
    std::unique_ptr<uint8_t[]> heap_;
    std::size_t size_;
    alignas(16) uint8_t inline_[128];
};

// Steps: what a call does beyond the cheapest path.
enum Steps : unsigned { NONE = 0, WIPE = 1, CHECK = 2 };

template <unsigned S>
Buffer fromJava(JNIEnv* env, jbyteArray array) {
    if constexpr ((S & CHECK) != 0) static_cast<void>(env->ExceptionCheck());
    const jsize length = env->GetArrayLength(array);
    if constexpr ((S & CHECK) != 0) static_cast<void>(env->ExceptionCheck());
    Buffer buffer(static_cast<std::size_t>(length));
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer.data()));
    return buffer;
}

template <unsigned S>
jbyteArray toJava(JNIEnv* env, Buffer& bytes, std::size_t size) {
    const auto length = static_cast<jsize>(size);
    jbyteArray array = env->NewByteArray(length);
    if constexpr ((S & CHECK) != 0) static_cast<void>(env->ExceptionCheck());
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
}

// withSession runs `op` on the session under `handle` with the lock held;
// false for an unknown handle.
template <class Op>
bool withSession(jlong handle, Op op) {
    std::lock_guard<vorn::RegistryLock> guard(lock);
    auto found = sessions().find(handle);
    if (found == sessions().end()) return false;
    return op(found->second);
}

template <unsigned S>
jbyteArray seal(JNIEnv* env, jlong handle, jbyteArray plaintext) noexcept {
    Buffer in = fromJava<S>(env, plaintext);
    Buffer out(in.size() + TAGLEN);
    const bool sealed = withSession(handle, [&](Session& s) {
        s.send.seal(in.data(), in.size(), out.data());
        return true;
    });
    if constexpr ((S & WIPE) != 0) in.wipe();
    return sealed ? toJava<S>(env, out, out.size()) : nullptr;
}

// An open that fails gives null; its output is dropped unread.
template <unsigned S>
jbyteArray open(JNIEnv* env, jlong handle, jbyteArray ciphertext) noexcept {
    Buffer in = fromJava<S>(env, ciphertext);
    if (in.size() < TAGLEN) return nullptr;  // only so that the size below cannot wrap
    Buffer out(in.size());
    const bool opened =
        withSession(handle, [&](Session& s) { return s.receive.open(in.data(), in.size(), out.data()); });
    jbyteArray result = opened ? toJava<S>(env, out, in.size() - TAGLEN) : nullptr;
    if constexpr ((S & WIPE) != 0) out.wipe();
    return result;
}

}  // namespace

extern "C" {

// The keys are read without checks: only the harness calls this, with two
// 32-byte arrays.
JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_bench_JniFloor_nativeCreate(JNIEnv* env, jclass,
                                                                                 jbyteArray sendKey,
                                                                                 jbyteArray receiveKey) noexcept {
    uint8_t keys[2][KEYLEN];
    env->GetByteArrayRegion(sendKey, 0, KEYLEN, reinterpret_cast<jbyte*>(keys[0]));
    env->GetByteArrayRegion(receiveKey, 0, KEYLEN, reinterpret_cast<jbyte*>(keys[1]));
    const int64_t handle = nextHandle.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<vorn::RegistryLock> guard(lock);
        sessions().emplace(handle, Session{Direction(keys[0], 1), Direction(keys[1], 0)});
    }
    vorn::secureWipe({&keys[0][0], sizeof(keys)});
    return handle;
}

#define VORN_FLOOR_CALLS(suffix, steps)                                                                 \
    JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_bench_JniFloor_nativeSeal##suffix(            \
        JNIEnv* env, jclass, jlong handle, jbyteArray plaintext) noexcept {                                \
        return seal<steps>(env, handle, plaintext);                                                         \
    }                                                                                                       \
    JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_bench_JniFloor_nativeOpen##suffix(            \
        JNIEnv* env, jclass, jlong handle, jbyteArray ciphertext) noexcept {                               \
        return open<steps>(env, handle, ciphertext);                                                        \
    }
VORN_FLOOR_CALLS(, NONE)
VORN_FLOOR_CALLS(Wiping, WIPE)
VORN_FLOOR_CALLS(Checked, WIPE | CHECK)
#undef VORN_FLOOR_CALLS

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_bench_JniFloor_nativeClose(JNIEnv*, jclass,
                                                                              jlong handle) noexcept {
    std::lock_guard<vorn::RegistryLock> guard(lock);
    sessions().erase(handle);
}

}  // extern "C"
