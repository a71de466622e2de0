// The calls whose instructions bench/counts.py counts under valgrind's
// callgrind: transport round trips through the library's JNI functions and
// through the JNI floor's (bench/jni_floor), whole handshake pairs through
// the library's, and the raw X25519 work of a pair. Calls go through a Java
// environment whose functions cost a few instructions each (Counted), so a
// count is the native side's work and leaves a virtual machine's out. Instruction counts do not depend
// on the machine's load; counts.py takes each figure as the difference
// between runs of two iteration counts, so that start-up and first-use costs
// drop out.
//
// Usage: vorn_instruction_counts CASE ITERATIONS, CASE one of
//   library SIZE | floor SIZE | floor-wipe SIZE | floor-checked SIZE
//   pair kk|nk | raw kk|nk
#include <jni.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "bench_keys.hpp"
#include "support/natives.hpp"

#define VORN_FLOOR(name) Java_com_tovanpasswords_sync_bench_JniFloor_##name

extern "C" {
jlong VORN_FLOOR(nativeCreate)(JNIEnv*, jclass, jbyteArray, jbyteArray) noexcept;
jbyteArray VORN_FLOOR(nativeSeal)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
jbyteArray VORN_FLOOR(nativeOpen)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
jbyteArray VORN_FLOOR(nativeSealWiping)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
jbyteArray VORN_FLOOR(nativeOpenWiping)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
jbyteArray VORN_FLOOR(nativeSealChecked)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
jbyteArray VORN_FLOOR(nativeOpenChecked)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;
}

namespace {

using NativeCall = jbyteArray (*)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;

constexpr std::size_t TAGLEN = 16;
constexpr std::size_t HANDSHAKE_OVERHEAD = 48;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "vorn_instruction_counts: %s\n", what);
    std::exit(1);
}

using Keys = vorn::bench::StaticKeys;
using vorn::bench::privateKey;

// Counted: a Java environment of the counts' own, with the six JNIEnv
// functions a successful call uses and nothing else (any other slot is
// null). Its arrays are made once: a result takes the next of a few slots
// kept for results, so that neither a call of the library nor one of the
// floor pays for the environment's allocations, and each of its functions
// costs a few instructions. Nothing is ever pending: a call that fails ends
// the count.
class Counted {
public:
    Counted() {
        table_.GetArrayLength = [](JNIEnv*, jarray a) { return static_cast<jsize>(of(a).size()); };
        table_.GetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize length, jbyte* into) {
            std::memcpy(into, of(a).data() + start, static_cast<std::size_t>(length));
        };
        table_.SetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize length, const jbyte* from) {
            std::memcpy(of(a).data() + start, from, static_cast<std::size_t>(length));
        };
        table_.NewByteArray = [](JNIEnv* env, jsize length) {
            Counted& c = *reinterpret_cast<Holder*>(env)->counted;
            std::vector<uint8_t>& slot = c.results_[c.next_++ % RESULT_SLOTS];
            slot.resize(static_cast<std::size_t>(length));
            return reinterpret_cast<jbyteArray>(&slot);
        };
        table_.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
        table_.FindClass = [](JNIEnv*, const char*) -> jclass { fail("a call failed"); };
        holder_.env.functions = &table_;
        holder_.counted = this;
        // Room for the largest message in every slot, so that no resize
        // during a count allocates.
        for (auto& slot : results_) slot.reserve(65535);
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    JNIEnv* env() { return &holder_.env; }
    jbyteArray array(std::span<const uint8_t> bytes) {
        arguments_.emplace_back(bytes.begin(), bytes.end());
        return reinterpret_cast<jbyteArray>(&arguments_.back());
    }

    // expect gives `array`, which must be a Java array of `length` bytes: a
    // count of a failing path would mean nothing.
    static jbyteArray expect(jbyteArray array, std::size_t length) {
        if (array == nullptr) fail("a call failed");
        if (of(array).size() != length) fail("a result has the wrong length");
        return array;
    }

private:
    static constexpr std::size_t RESULT_SLOTS = 4;
    struct Holder {
        JNIEnv env;
        Counted* counted;
    };
    static std::vector<uint8_t>& of(jarray array) { return *reinterpret_cast<std::vector<uint8_t>*>(array); }

    JNINativeInterface_ table_{};
    Holder holder_{};
    std::deque<std::vector<uint8_t>> arguments_;  // never moved once made
    std::array<std::vector<uint8_t>, RESULT_SLOTS> results_;
    std::size_t next_ = 0;
};

// Round trips: one seal on one side and the matching open on the other.
struct RoundTrip {
    NativeCall seal;
    NativeCall open;
    jlong sealer;
    jlong opener;
};

RoundTrip libraryRoundTrip(Counted& c, const Keys& keys) {
    const jbyteArray ephemerals[] = {c.array(privateKey(3)), c.array(privateKey(4))};
    const jlong initiator = VORN_NATIVE(nativeCreateKkInitiatorForTest)(
        c.env(), nullptr, c.array(keys.initiatorPrivate), c.array(keys.initiatorPublic),
        c.array(keys.responderPublic), ephemerals[0]);
    const jlong responder = VORN_NATIVE(nativeCreateKkResponderForTest)(
        c.env(), nullptr, c.array(keys.responderPrivate), c.array(keys.responderPublic),
        c.array(keys.initiatorPublic), ephemerals[1]);
    const jbyteArray empty = c.array(std::span<const uint8_t>());
    const jbyteArray first = c.expect(VORN_NATIVE(nativeWriteHandshake)(c.env(), nullptr, initiator, empty), 48);
    c.expect(VORN_NATIVE(nativeReadHandshake)(c.env(), nullptr, responder, first), 0);
    const jbyteArray second = c.expect(VORN_NATIVE(nativeWriteHandshake)(c.env(), nullptr, responder, empty), 48);
    c.expect(VORN_NATIVE(nativeReadHandshake)(c.env(), nullptr, initiator, second), 0);
    return {VORN_NATIVE(nativeEncrypt), VORN_NATIVE(nativeDecrypt), initiator, responder};
}

RoundTrip floorRoundTrip(Counted& c, std::string_view variant) {
    const jbyteArray forward = c.array(privateKey(5)), backward = c.array(privateKey(6));
    const jlong sealer = VORN_FLOOR(nativeCreate)(c.env(), nullptr, forward, backward);
    const jlong opener = VORN_FLOOR(nativeCreate)(c.env(), nullptr, backward, forward);
    if (variant == "floor") return {VORN_FLOOR(nativeSeal), VORN_FLOOR(nativeOpen), sealer, opener};
    if (variant == "floor-wipe") return {VORN_FLOOR(nativeSealWiping), VORN_FLOOR(nativeOpenWiping), sealer, opener};
    return {VORN_FLOOR(nativeSealChecked), VORN_FLOOR(nativeOpenChecked), sealer, opener};
}

void roundTrips(Counted& c, const RoundTrip& trip, std::size_t size, long iterations) {
    const std::vector<uint8_t> bytes(size, 0xa5);
    const jbyteArray plaintext = c.array(bytes);
    for (long i = 0; i < iterations; ++i) {
        const jbyteArray sealed = c.expect(trip.seal(c.env(), nullptr, trip.sealer, plaintext), size + TAGLEN);
        c.expect(trip.open(c.env(), nullptr, trip.opener, sealed), size);
    }
}

// A pair: both creation calls (the plain methods, fresh ephemerals), both
// handshake messages with empty payloads, both closes.
void pairs(Counted& c, const Keys& keys, bool kk, long iterations) {
    const jbyteArray initiatorPrivate = c.array(keys.initiatorPrivate), initiatorPublic = c.array(keys.initiatorPublic);
    const jbyteArray responderPrivate = c.array(keys.responderPrivate), responderPublic = c.array(keys.responderPublic);
    const jbyteArray empty = c.array(std::span<const uint8_t>());
    for (long i = 0; i < iterations; ++i) {
        const jlong initiator =
            kk ? VORN_NATIVE(nativeCreateKkInitiator)(c.env(), nullptr, initiatorPrivate, initiatorPublic,
                                                      responderPublic)
               : VORN_NATIVE(nativeCreateNkInitiator)(c.env(), nullptr, responderPublic);
        const jlong responder =
            kk ? VORN_NATIVE(nativeCreateKkResponder)(c.env(), nullptr, responderPrivate, responderPublic,
                                                      initiatorPublic)
               : VORN_NATIVE(nativeCreateNkResponder)(c.env(), nullptr, responderPrivate, responderPublic);
        if (initiator == 0 || responder == 0) fail("a creation failed");
        const jbyteArray first = c.expect(VORN_NATIVE(nativeWriteHandshake)(c.env(), nullptr, initiator, empty),
                                          HANDSHAKE_OVERHEAD);
        c.expect(VORN_NATIVE(nativeReadHandshake)(c.env(), nullptr, responder, first), 0);
        const jbyteArray second = c.expect(VORN_NATIVE(nativeWriteHandshake)(c.env(), nullptr, responder, empty),
                                           HANDSHAKE_OVERHEAD);
        c.expect(VORN_NATIVE(nativeReadHandshake)(c.env(), nullptr, initiator, second), 0);
        VORN_NATIVE(nativeClose)(c.env(), nullptr, initiator);
        VORN_NATIVE(nativeClose)(c.env(), nullptr, responder);
    }
}

void rawWork(const Keys& keys, bool kk, long iterations) {
    vorn::bench::RawX25519 raw(privateKey(3), privateKey(4), keys.responderPublic);
    for (long i = 0; i < iterations; ++i) {
        raw.handshakeWork(kk ? vorn::bench::KK_DERIVATIONS : vorn::bench::NK_DERIVATIONS,
                          kk ? vorn::bench::KK_AGREEMENTS : vorn::bench::NK_AGREEMENTS);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: vorn_instruction_counts CASE ARGUMENT ITERATIONS");
    const std::string_view kind = argv[1], argument = argv[2];
    const long iterations = std::strtol(argv[3], nullptr, 10);
    const Keys keys;
    Counted c;
    if (kind == "library" || kind.starts_with("floor")) {
        const auto size = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
        const RoundTrip trip = kind == "library" ? libraryRoundTrip(c, keys) : floorRoundTrip(c, kind);
        roundTrips(c, trip, size, iterations);
    } else if ((kind == "pair" || kind == "raw") && (argument == "kk" || argument == "nk")) {
        if (kind == "pair") pairs(c, keys, argument == "kk", iterations);
        else rawWork(keys, argument == "kk", iterations);
    } else {
        fail("unknown case");
    }
    return 0;
}
