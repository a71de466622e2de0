// The cheapest transport call across JNI that still keeps the library's
// boundary rules: the array is copied in with GetByteArrayRegion (never
// pinned) into one native buffer, one lock is held around the handle lookup
// and one ChaCha20-Poly1305 seal or open done in place in that buffer, and
// the result goes out through NewByteArray and SetByteArrayRegion. Nothing
// else: no null, length or exception checks, no nonce limit, no state
// machine. The JVM harness (bench/jvm/JniFloor.java) measures the library
// against it.
//
// The AEAD is used as the library uses it: one context per direction keyed
// once, the 12-byte nonce (4 zero bytes, then the 64-bit little-endian
// counter) set for every message. The *Wiping variants add the library's
// own wipe of the buffer that carried plaintext, so that the harness can
// show what the wipe costs on its own; the *Checked variants add to that the
// three ExceptionCheck calls every call of the library makes by rule, one
// before any other JNI call, one after GetArrayLength and one after
// NewByteArray, so that the harness can show what those cost.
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
#include "common/byte_buffer.hpp"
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

    // seal seals `size` bytes at `data` in place, its tag after them.
    void seal(uint8_t* data, std::size_t size) {
        restart();
        int len = 0;
        if ((size != 0 && EVP_CipherUpdate(ctx_.get(), data, &len, data, static_cast<int>(size)) != 1) ||
            EVP_CipherFinal_ex(ctx_.get(), data + size, &len) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, TAGLEN, data + size) != 1) {
            std::abort();
        }
        ++n_;
    }

    // open opens the `size` bytes at `data` (at least TAGLEN) in place.
    bool open(uint8_t* data, std::size_t size) {
        const std::size_t plainLen = size - TAGLEN;
        restart();
        int len = 0;
        uint8_t tail[TAGLEN];
        if ((plainLen != 0 && EVP_CipherUpdate(ctx_.get(), data, &len, data, static_cast<int>(plainLen)) != 1) ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, TAGLEN, data + plainLen) != 1) {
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

// Steps: what a call does beyond the cheapest path.
enum Steps : unsigned { NONE = 0, WIPE = 1, CHECK = 2 };

// Buffer: the call's one buffer, never zero-filled: inside the object up to
// the library's inline room (128 bytes), as the library's buffers are, else
// on the heap, so that neither path pays an allocation the other does not.
// With WIPE it is wiped, by the library's own wipe, before it goes.
template <unsigned S>
class Buffer {
public:
    explicit Buffer(std::size_t size) : size_(size) {
        if (size > sizeof inline_) heap_.reset(new uint8_t[size]);
        data_ = heap_ ? heap_.get() : inline_;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if constexpr ((S & WIPE) != 0) vorn::secureWipe({data_, size_});
    }
    uint8_t* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t* data_;
    std::size_t size_;
    alignas(16) uint8_t inline_[vorn::SecretBuffer::INLINE_CAPACITY];
};

// length reads the array's length, with the library's checks when asked.
template <unsigned S>
std::size_t length(JNIEnv* env, jbyteArray array) {
    if constexpr ((S & CHECK) != 0) static_cast<void>(env->ExceptionCheck());
    const jsize length = env->GetArrayLength(array);
    if constexpr ((S & CHECK) != 0) static_cast<void>(env->ExceptionCheck());
    return static_cast<std::size_t>(length);
}

template <unsigned S>
jbyteArray toJava(JNIEnv* env, const uint8_t* bytes, std::size_t size) {
    const auto length = static_cast<jsize>(size);
    jbyteArray array = env->NewByteArray(length);
    if constexpr ((S & CHECK) != 0) static_cast<void>(env->ExceptionCheck());
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes));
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
    const std::size_t size = length<S>(env, plaintext);
    Buffer<S> buffer(size + TAGLEN);
    env->GetByteArrayRegion(plaintext, 0, static_cast<jsize>(size), reinterpret_cast<jbyte*>(buffer.data()));
    const bool sealed = withSession(handle, [&](Session& s) {
        s.send.seal(buffer.data(), size);
        return true;
    });
    return sealed ? toJava<S>(env, buffer.data(), buffer.size()) : nullptr;
}

// An open that fails gives null; its output is dropped unread.
template <unsigned S>
jbyteArray open(JNIEnv* env, jlong handle, jbyteArray ciphertext) noexcept {
    const std::size_t size = length<S>(env, ciphertext);
    if (size < TAGLEN) return nullptr;  // only so that the size below cannot wrap
    Buffer<S> buffer(size);
    env->GetByteArrayRegion(ciphertext, 0, static_cast<jsize>(size), reinterpret_cast<jbyte*>(buffer.data()));
    const bool opened = withSession(handle, [&](Session& s) { return s.receive.open(buffer.data(), size); });
    return opened ? toJava<S>(env, buffer.data(), size - TAGLEN) : nullptr;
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
