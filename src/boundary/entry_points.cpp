// The sixteen native methods of com.tovanpasswords.sync.VornNoiseNative. Each
// is a thin frame: convert the Java arguments, run one operation, convert the
// outcome or throw it. The registry lock is taken only inside withSession, so
// Java is never called while it is held.
#include <jni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "boundary/java_bytes.hpp"
#include "common/texts.hpp"
#include "operations/operations.hpp"
#include "registry/registry.hpp"
#include "setup/construction.hpp"

namespace vorn {
namespace {

// raise throws `error` in Java and gives the failure value of the frame's
// return type: 0 for a handle, null for an array.
template <class T>
T raise(JNIEnv* env, NativeError error) noexcept {
    throwNativeError(env, std::move(error));
    return T{};
}

// KeyArguments converts the key arguments of one creation call, in the order
// the frame takes them. After the first failure it reads no further array,
// and that failure is the call's; nothing is built then and no handle number
// is used. The copies live, and are wiped, with the object.
class KeyArguments {
public:
    explicit KeyArguments(JNIEnv* env) noexcept : env_(env) {}

    // take converts the next key argument and gives its bytes (nothing once a
    // conversion has failed).
    std::span<const uint8_t> take(jbyteArray array, std::string_view label) {
        if (failure_) return {};
        if (count_ == taken_.size()) fatalInvariant("a creation call takes at most four keys");
        auto converted = fromJavaBytes(env_, array, label, noise::DHLEN);
        if (!converted) {
            failure_ = std::move(converted).error();
            return {};
        }
        return taken_[count_++].emplace(std::move(converted).value()).span();
    }

    // create runs `build` on the converted keys and hands the session to the
    // registry, giving its new handle; or throws the first failure and gives 0.
    template <class Build>
    jlong create(Build build) noexcept {
        if (failure_) return raise<jlong>(env_, std::move(*failure_));
        NativeResult<NoiseSession> session = build();
        if (!session) return raise<jlong>(env_, std::move(session).error());
        return insertSession(std::move(session).value());
    }

private:
    JNIEnv* env_;
    std::array<std::optional<ArgumentBytes>, 4> taken_;  // the most keys a creation call takes
    std::size_t count_ = 0;
    std::optional<NativeError> failure_;
};

// ResultArray: the Java array a successful operation's bytes go into, made
// before the operation runs: once the operation has changed the session,
// nothing may fail any more, or the change would be lost to the caller (a
// consumed nonce, a handshake step taken). The length of every result
// follows from the call's argument.
struct ResultArray {
    jbyteArray array = nullptr;
    std::size_t length = 0;
};

// makeResult makes the array for a result of `length` bytes; nothing at all
// when `length` is empty, which stands for an argument the operation always
// refuses.
NativeResult<ResultArray> makeResult(JNIEnv* env, std::optional<std::size_t> length) {
    if (!length) return ResultArray{};
    auto made = newJavaBytes(env, *length);
    if (!made) return Failure{std::move(made).error()};
    return ResultArray{made.value(), *length};
}

// deliver copies an operation's bytes into the result array, or throws the
// failure (the operation's or a conversion's) and gives null.
jbyteArray deliver(JNIEnv* env, NativeResult<ByteBuffer> output, const ResultArray& result) noexcept {
    if (!output) return raise<jbyteArray>(env, std::move(output).error());
    if (result.array == nullptr || output.value().size() != result.length) {
        fatalInvariant("a result has the length its argument gave");
    }
    toJavaBytes(env, result.array, output.value().span());
    return result.array;
}

// ArrayOperation: an operation on a session that takes one array and gives
// one, with what the frame needs to know of its argument and its result.
struct ArrayOperation {
    std::string_view label;         // names a null argument
    std::size_t limit;              // the longest argument the operation can use
    ByteBuffer::Contents contents;  // whether the argument may hold secrets
    std::ptrdiff_t growth;          // result length minus argument length
    NativeResult<ByteBuffer> (*run)(NoiseSession&, std::span<const uint8_t>);

    // resultLength gives the length of the result for an argument of `size`
    // bytes, or nothing for one that is always refused.
    std::optional<std::size_t> resultLength(std::size_t size) const noexcept {
        const auto length = static_cast<std::ptrdiff_t>(size) + growth;
        if (size > limit || length < 0) return std::nullopt;
        return static_cast<std::size_t>(length);
    }
};

constexpr auto TAG = static_cast<std::ptrdiff_t>(noise::TAGLEN);
constexpr auto OVERHEAD = static_cast<std::ptrdiff_t>(HANDSHAKE_OVERHEAD);
constexpr ArrayOperation WRITE_HANDSHAKE{ArgLabel::PAYLOAD, MAX_PAYLOAD, ByteBuffer::Contents::Secret, OVERHEAD,
                                         writeHandshake};
constexpr ArrayOperation READ_HANDSHAKE{ArgLabel::HANDSHAKE_MESSAGE, noise::MAX_MESSAGE, ByteBuffer::Contents::Public,
                                        -OVERHEAD, readHandshake};
constexpr ArrayOperation ENCRYPT{ArgLabel::PLAINTEXT, MAX_PLAINTEXT, ByteBuffer::Contents::Secret, TAG,
                                 encryptTransport};
constexpr ArrayOperation DECRYPT{ArgLabel::CIPHERTEXT, noise::MAX_MESSAGE, ByteBuffer::Contents::Public, -TAG,
                                 decryptTransport};

// arrayFrame runs `operation` on the session under `handle`. The argument is
// converted and the result array made before the registry is consulted, and
// the argument's buffer is released before the result goes back to Java.
jbyteArray arrayFrame(JNIEnv* env, jlong handle, jbyteArray array, const ArrayOperation& operation) noexcept {
    ResultArray result;
    NativeResult<ByteBuffer> output = [&]() -> NativeResult<ByteBuffer> {
        auto input = fromJavaBytes(env, array, operation.label, operation.limit, operation.contents);
        if (!input) return Failure{std::move(input).error()};
        const auto bytes = input.value().span();
        auto made = makeResult(env, operation.resultLength(bytes.size()));
        if (!made) return Failure{std::move(made).error()};
        result = made.value();
        return withSession(handle, [&](NoiseSession& session) { return operation.run(session, bytes); });
    }();
    return deliver(env, std::move(output), result);
}

// voidFrame runs `op(session)` under `handle` and throws its failure, if any.
void voidFrame(JNIEnv* env, jlong handle, NativeResult<void> (*op)(NoiseSession&)) noexcept {
    auto outcome = withSession(handle, op);
    if (!outcome) throwNativeError(env, std::move(outcome).error());
}

}  // namespace

// C linkage gives these their plain names, inside the namespace as outside.
extern "C" {

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkInitiator(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray responderPublic) noexcept {
    KeyArguments keys(env);
    const auto priv = keys.take(localPrivate, KeyLabel::LOCAL_PRIVATE);
    const auto pub = keys.take(localPublic, KeyLabel::LOCAL_PUBLIC);
    const auto remote = keys.take(responderPublic, KeyLabel::RESPONDER_PUBLIC);
    return keys.create([&] { return createKkInitiator(priv, pub, remote, std::nullopt); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkInitiatorForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray responderPublic,
    jbyteArray ephemeralPrivate) noexcept {
    KeyArguments keys(env);
    const auto priv = keys.take(localPrivate, KeyLabel::LOCAL_PRIVATE);
    const auto pub = keys.take(localPublic, KeyLabel::LOCAL_PUBLIC);
    const auto remote = keys.take(responderPublic, KeyLabel::RESPONDER_PUBLIC);
    const auto ephemeral = keys.take(ephemeralPrivate, KeyLabel::INITIATOR_EPHEMERAL);
    return keys.create([&] { return createKkInitiator(priv, pub, remote, ephemeral); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkResponder(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray initiatorPublic) noexcept {
    KeyArguments keys(env);
    const auto priv = keys.take(localPrivate, KeyLabel::LOCAL_PRIVATE);
    const auto pub = keys.take(localPublic, KeyLabel::LOCAL_PUBLIC);
    const auto remote = keys.take(initiatorPublic, KeyLabel::INITIATOR_PUBLIC);
    return keys.create([&] { return createKkResponder(priv, pub, remote, std::nullopt); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkResponderForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray initiatorPublic,
    jbyteArray ephemeralPrivate) noexcept {
    KeyArguments keys(env);
    const auto priv = keys.take(localPrivate, KeyLabel::LOCAL_PRIVATE);
    const auto pub = keys.take(localPublic, KeyLabel::LOCAL_PUBLIC);
    const auto remote = keys.take(initiatorPublic, KeyLabel::INITIATOR_PUBLIC);
    const auto ephemeral = keys.take(ephemeralPrivate, KeyLabel::RESPONDER_EPHEMERAL);
    return keys.create([&] { return createKkResponder(priv, pub, remote, ephemeral); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkInitiator(
    JNIEnv* env, jclass, jbyteArray responderPublic) noexcept {
    KeyArguments keys(env);
    const auto remote = keys.take(responderPublic, KeyLabel::RESPONDER_PUBLIC);
    return keys.create([&] { return createNkInitiator(remote, std::nullopt); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkInitiatorForTest(
    JNIEnv* env, jclass, jbyteArray responderPublic, jbyteArray ephemeralPrivate) noexcept {
    KeyArguments keys(env);
    const auto remote = keys.take(responderPublic, KeyLabel::RESPONDER_PUBLIC);
    const auto ephemeral = keys.take(ephemeralPrivate, KeyLabel::INITIATOR_EPHEMERAL);
    return keys.create([&] { return createNkInitiator(remote, ephemeral); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkResponder(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic) noexcept {
    KeyArguments keys(env);
    const auto priv = keys.take(localPrivate, KeyLabel::LOCAL_PRIVATE);
    const auto pub = keys.take(localPublic, KeyLabel::LOCAL_PUBLIC);
    return keys.create([&] { return createNkResponder(priv, pub, std::nullopt); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkResponderForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray ephemeralPrivate) noexcept {
    KeyArguments keys(env);
    const auto priv = keys.take(localPrivate, KeyLabel::LOCAL_PRIVATE);
    const auto pub = keys.take(localPublic, KeyLabel::LOCAL_PUBLIC);
    const auto ephemeral = keys.take(ephemeralPrivate, KeyLabel::RESPONDER_EPHEMERAL);
    return keys.create([&] { return createNkResponder(priv, pub, ephemeral); });
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeWriteHandshake(
    JNIEnv* env, jclass, jlong handle, jbyteArray payload) noexcept {
    return arrayFrame(env, handle, payload, WRITE_HANDSHAKE);
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeReadHandshake(
    JNIEnv* env, jclass, jlong handle, jbyteArray message) noexcept {
    return arrayFrame(env, handle, message, READ_HANDSHAKE);
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeHandshakeHash(JNIEnv* env, jclass,
                                                                                               jlong handle) noexcept {
    auto result = makeResult(env, noise::HASHLEN);
    if (!result) return raise<jbyteArray>(env, std::move(result).error());
    return deliver(env, withSession(handle, handshakeHash), result.value());
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeEncrypt(
    JNIEnv* env, jclass, jlong handle, jbyteArray plaintext) noexcept {
    return arrayFrame(env, handle, plaintext, ENCRYPT);
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeDecrypt(
    JNIEnv* env, jclass, jlong handle, jbyteArray ciphertext) noexcept {
    return arrayFrame(env, handle, ciphertext, DECRYPT);
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeRekeyIncoming(JNIEnv* env, jclass,
                                                                                        jlong handle) noexcept {
    voidFrame(env, handle, rekeyIncoming);
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeRekeyOutgoing(JNIEnv* env, jclass,
                                                                                        jlong handle) noexcept {
    voidFrame(env, handle, rekeyOutgoing);
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeClose(JNIEnv*, jclass,
                                                                                jlong handle) noexcept {
    removeSession(handle);
}

}  // extern "C"
}  // namespace vorn
