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
#include "operations/operations.hpp"
#include "registry/registry.hpp"
#include "setup/construction.hpp"
#include "setup/key_checks.hpp"

namespace vorn {
namespace {

// Labels of the operations' array arguments in "Null pointer in <label>".
namespace ArgLabel {
inline constexpr std::string_view Payload = "payload";
inline constexpr std::string_view HandshakeMessage = "handshake message";
inline constexpr std::string_view Plaintext = "plaintext";
inline constexpr std::string_view Ciphertext = "ciphertext";
}  // namespace ArgLabel

// A Java array argument and the label its null-pointer message names.
struct JavaArg {
    jbyteArray array;
    std::string_view label;
};

template <std::size_t N>
using ArgBuffers = std::array<std::optional<ArgumentBytes>, N>;

// raise throws `error` in Java and gives the failure value of the frame's
// return type: 0 for a handle, null for an array.
template <class T>
T raise(JNIEnv* env, NativeError error) noexcept {
    throwNativeError(env, std::move(error));
    return T{};
}

// createFrame converts `args` strictly left to right and stops at the first
// failure, before anything is built or a handle number is used. Gives the new
// handle, or 0 with the failure thrown.
template <std::size_t N, class Build>
jlong createFrame(JNIEnv* env, const JavaArg (&args)[N], Build build) noexcept {
    NativeResult<NoiseSession> session = [&]() -> NativeResult<NoiseSession> {
        std::array<std::optional<ArgumentBytes>, N> converted;
        for (std::size_t i = 0; i < N; ++i) {
            auto argument = fromJavaBytes(env, args[i].array, args[i].label, noise::DHLEN);
            if (!argument) return Failure{std::move(argument).error()};
            converted[i].emplace(std::move(argument).value());
        }
        return build(converted);
    }();
    if (!session) return raise<jlong>(env, std::move(session).error());
    return insertSession(std::move(session).value());
}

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
    std::string_view label;          // names a null argument
    std::size_t limit;               // the longest argument the operation can use
    ByteBuffer::Contents contents;   // whether the argument may hold secrets
    std::ptrdiff_t growth;           // result length minus argument length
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
constexpr ArrayOperation WRITE_HANDSHAKE{ArgLabel::Payload, MAX_PAYLOAD, ByteBuffer::Contents::Secret, OVERHEAD,
                                         writeHandshake};
constexpr ArrayOperation READ_HANDSHAKE{ArgLabel::HandshakeMessage, noise::MAX_MESSAGE, ByteBuffer::Contents::Public,
                                        -OVERHEAD, readHandshake};
constexpr ArrayOperation ENCRYPT{ArgLabel::Plaintext, MAX_PLAINTEXT, ByteBuffer::Contents::Secret, TAG, vorn::encrypt};
constexpr ArrayOperation DECRYPT{ArgLabel::Ciphertext, noise::MAX_MESSAGE, ByteBuffer::Contents::Public, -TAG,
                                 vorn::decrypt};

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

OptionalKey fixedEphemeral(const std::optional<ArgumentBytes>& key) { return key->span(); }

// The KK routines of both roles share one signature; only the label of the
// remote key (and of the test variant's ephemeral key) tells them apart.
using KkRoutine = NativeResult<NoiseSession> (*)(std::span<const uint8_t>, std::span<const uint8_t>,
                                                 std::span<const uint8_t>, OptionalKey);

jlong createKk(JNIEnv* env, jbyteArray localPrivate, jbyteArray localPublic, JavaArg remote,
               KkRoutine routine) noexcept {
    return createFrame(env, {{localPrivate, KeyLabel::LocalPrivate}, {localPublic, KeyLabel::LocalPublic}, remote},
                       [routine](ArgBuffers<3>& b) { return routine(*b[0], *b[1], *b[2], std::nullopt); });
}

jlong createKkForTest(JNIEnv* env, jbyteArray localPrivate, jbyteArray localPublic, JavaArg remote,
                      JavaArg ephemeral, KkRoutine routine) noexcept {
    return createFrame(env,
                       {{localPrivate, KeyLabel::LocalPrivate}, {localPublic, KeyLabel::LocalPublic}, remote, ephemeral},
                       [routine](ArgBuffers<4>& b) { return routine(*b[0], *b[1], *b[2], fixedEphemeral(b[3])); });
}

}  // namespace
}  // namespace vorn

// The operations are named with vorn:: where the C library has a function of
// the same name (encrypt).
using namespace vorn;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkInitiator(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray responderPublic) noexcept {
    return createKk(env, localPrivate, localPublic, {responderPublic, KeyLabel::ResponderPublic}, createKkInitiator);
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkInitiatorForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray responderPublic,
    jbyteArray ephemeralPrivate) noexcept {
    return createKkForTest(env, localPrivate, localPublic, {responderPublic, KeyLabel::ResponderPublic},
                           {ephemeralPrivate, KeyLabel::InitiatorEphemeral}, createKkInitiator);
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkResponder(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray initiatorPublic) noexcept {
    return createKk(env, localPrivate, localPublic, {initiatorPublic, KeyLabel::InitiatorPublic}, createKkResponder);
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkResponderForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray initiatorPublic,
    jbyteArray ephemeralPrivate) noexcept {
    return createKkForTest(env, localPrivate, localPublic, {initiatorPublic, KeyLabel::InitiatorPublic},
                           {ephemeralPrivate, KeyLabel::ResponderEphemeral}, createKkResponder);
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkInitiator(
    JNIEnv* env, jclass, jbyteArray responderPublic) noexcept {
    return createFrame(env, {{responderPublic, KeyLabel::ResponderPublic}},
                       [](ArgBuffers<1>& b) { return createNkInitiator(*b[0], std::nullopt); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkInitiatorForTest(
    JNIEnv* env, jclass, jbyteArray responderPublic, jbyteArray ephemeralPrivate) noexcept {
    return createFrame(env,
                       {{responderPublic, KeyLabel::ResponderPublic}, {ephemeralPrivate, KeyLabel::InitiatorEphemeral}},
                       [](ArgBuffers<2>& b) { return createNkInitiator(*b[0], fixedEphemeral(b[1])); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkResponder(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic) noexcept {
    return createFrame(env, {{localPrivate, KeyLabel::LocalPrivate}, {localPublic, KeyLabel::LocalPublic}},
                       [](ArgBuffers<2>& b) { return createNkResponder(*b[0], *b[1], std::nullopt); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkResponderForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray ephemeralPrivate) noexcept {
    return createFrame(env,
                       {{localPrivate, KeyLabel::LocalPrivate},
                        {localPublic, KeyLabel::LocalPublic},
                        {ephemeralPrivate, KeyLabel::ResponderEphemeral}},
                       [](ArgBuffers<3>& b) { return createNkResponder(*b[0], *b[1], fixedEphemeral(b[2])); });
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
    return deliver(env, withSession(handle, vorn::handshakeHash), result.value());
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
    voidFrame(env, handle, vorn::rekeyIncoming);
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeRekeyOutgoing(JNIEnv* env, jclass,
                                                                                        jlong handle) noexcept {
    voidFrame(env, handle, vorn::rekeyOutgoing);
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeClose(JNIEnv*, jclass,
                                                                                jlong handle) noexcept {
    removeSession(handle);
}

}  // extern "C"
