// exit_driver: the process ends while a thread is inside the library, as an
// app's does when it calls System.exit while a sync thread is mid-handshake.
// A worker thread loops KK and NK sessions through the sixteen native
// methods (tests/support/fake_jni.hpp): create, both handshake messages,
// the hash, transport both ways, a rekey, close. Once it is going, main
// returns. Every exit-time handler that the library or libcrypto registered
// on first use then runs first (handlers run in the reverse order of
// registration), and then the driver's own, registered before anything
// else, which waits for the worker to complete more rounds, inside the
// exiting process. Whatever the exit freed that a session still reaches
// shows then: under AddressSanitizer as its report, otherwise as a crash, a
// failed libcrypto call ending the process, or a wrong result.
//
// Exits 0 having printed what the worker did; non-zero on any failure (a
// sanitizer's exit status, or 1 with the reason).
#include <jni.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

#include "support/bytes.hpp"
#include "support/fake_jni.hpp"
#include "support/natives.hpp"

namespace {

using vorn::Bytes32;
using vorn::test::Bytes;
using vorn::test::FakeJvm;
using vorn::test::fromHex;
using vorn::test::toKey;

// RFC 7748's two key pairs (section 6.1), so that nothing but the sixteen
// methods calls into the library. Arrays: the driver's own data must have
// nothing for the exit to destroy under the worker either.
const Bytes32 ALICE_PRIVATE = toKey(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
const Bytes32 ALICE_PUBLIC = toKey(fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
const Bytes32 BOB_PRIVATE = toKey(fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
const Bytes32 BOB_PUBLIC = toKey(fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));

// How many whole rounds the worker must complete while the process exits.
constexpr uint64_t ROUNDS_DURING_EXIT = 3;
// How long the exit waits for them: far beyond what they take, so that only
// a worker that is stuck or gone runs out of it.
constexpr std::chrono::seconds EXIT_PATIENCE{60};

std::atomic<uint64_t> roundsDone{0};

[[noreturn]] void fail(const char* what, const FakeJvm& jvm) {
    std::fprintf(stderr, "exit: FAILED: %s%s%s\n", what, jvm.pending() ? ": " : "",
                 jvm.pending() ? (jvm.pendingClass() + " " + jvm.pendingMessage()).c_str() : "");
    _exit(1);
}

// Round: one session pair, from creation to close, checked at every call.
class Round {
public:
    explicit Round(bool kk) : kk_(kk) {}

    void run() {
        const jlong initiator = kk_ ? VORN_NATIVE(nativeCreateKkInitiator)(env(), nullptr, array(ALICE_PRIVATE),
                                                                           array(ALICE_PUBLIC), array(BOB_PUBLIC))
                                    : VORN_NATIVE(nativeCreateNkInitiator)(env(), nullptr, array(BOB_PUBLIC));
        checked("create the initiator");
        const jlong responder =
            kk_ ? VORN_NATIVE(nativeCreateKkResponder)(env(), nullptr, array(BOB_PRIVATE), array(BOB_PUBLIC),
                                                       array(ALICE_PUBLIC))
                : VORN_NATIVE(nativeCreateNkResponder)(env(), nullptr, array(BOB_PRIVATE), array(BOB_PUBLIC));
        checked("create the responder");
        pass(initiator, responder, VORN_NATIVE(nativeWriteHandshake), VORN_NATIVE(nativeReadHandshake), "message 1");
        pass(responder, initiator, VORN_NATIVE(nativeWriteHandshake), VORN_NATIVE(nativeReadHandshake), "message 2");
        const Bytes hash = jvm_.bytesOf(VORN_NATIVE(nativeHandshakeHash)(env(), nullptr, initiator));
        checked("read the handshake hash");
        if (hash != jvm_.bytesOf(VORN_NATIVE(nativeHandshakeHash)(env(), nullptr, responder))) {
            fail("the two sides' handshake hashes differ", jvm_);
        }
        pass(initiator, responder, VORN_NATIVE(nativeEncrypt), VORN_NATIVE(nativeDecrypt), "transport out");
        pass(responder, initiator, VORN_NATIVE(nativeEncrypt), VORN_NATIVE(nativeDecrypt), "transport back");
        VORN_NATIVE(nativeRekeyOutgoing)(env(), nullptr, initiator);
        VORN_NATIVE(nativeRekeyIncoming)(env(), nullptr, responder);
        checked("rekey");
        pass(initiator, responder, VORN_NATIVE(nativeEncrypt), VORN_NATIVE(nativeDecrypt), "transport rekeyed");
        VORN_NATIVE(nativeClose)(env(), nullptr, initiator);
        VORN_NATIVE(nativeClose)(env(), nullptr, responder);
    }

private:
    using Step = jbyteArray (*)(JNIEnv*, jclass, jlong, jbyteArray) noexcept;

    JNIEnv* env() { return jvm_.env(); }
    jbyteArray array(std::span<const uint8_t> bytes) { return jvm_.array(bytes); }
    void checked(const char* what) const {
        if (jvm_.pending()) fail(what, jvm_);
    }

    // pass has `from` write a message with a payload of its own and `to`
    // read it, which must give that payload back.
    void pass(jlong from, jlong to, Step write, Step read, const char* what) {
        const Bytes payload(48, static_cast<uint8_t>(roundsDone.load() + 1));
        const jbyteArray message = write(env(), nullptr, from, array(payload));
        checked(what);
        const Bytes got = jvm_.bytesOf(read(env(), nullptr, to, message));
        checked(what);
        if (got != payload) fail(what, jvm_);
    }

    bool kk_;
    FakeJvm jvm_;
};

void work() {
    for (uint64_t round = 0;; ++round) {
        Round(round % 2 == 0).run();
        roundsDone.fetch_add(1);
    }
}

void awaitRoundsWhileExiting() {
    const uint64_t from = roundsDone.load();
    const auto deadline = std::chrono::steady_clock::now() + EXIT_PATIENCE;
    while (roundsDone.load() < from + ROUNDS_DURING_EXIT) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "exit: FAILED: the worker completed no %llu rounds in %lld s while the process exited\n",
                         static_cast<unsigned long long>(ROUNDS_DURING_EXIT),
                         static_cast<long long>(EXIT_PATIENCE.count()));
            _exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("exit: the worker completed %llu more rounds while the process exited\n",
                static_cast<unsigned long long>(roundsDone.load() - from));
}

}  // namespace

int main() {
    if (std::atexit(awaitRoundsWhileExiting) != 0) {
        std::fprintf(stderr, "exit: FAILED: atexit\n");
        return 1;
    }
    std::thread(work).detach();
    while (roundsDone.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("exit: main returns with the worker in round %llu\n",
                static_cast<unsigned long long>(roundsDone.load() + 1));
    std::fflush(stdout);  // seen even when the exit then fails
    return 0;
}
