// Memory exhaustion in libcrypto ends the process through the fatal path,
// which names what failed; it is never reported as a refused key or a failed
// step. So do a result read for the alternative it does not hold and a C++
// exception that reaches the JNI boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <new>
#include <stdexcept>
#include <string>

#include "common/byte_buffer.hpp"
#include "memory/memory_hooks.hpp"
#include "setup/construction.hpp"
#include "support/fake_jni.hpp"
#include "support/natives.hpp"
#include "support/operations.hpp"
#include "support/sessions.hpp"

namespace vorn {

// FaultOfTheTest: an exception no code of the library's throws, named here
// outside the anonymous namespace so that its name reads the same everywhere.
struct FaultOfTheTest : std::runtime_error {
    FaultOfTheTest() : std::runtime_error("thrown by the test") {}
};

namespace {

namespace memory = test::memory;
using test::keyPair;
using test::readHandshake;
using test::writeHandshake;

constexpr const char* LIBCRYPTO_FAILURE = "vornnoise: fatal: libcrypto: [A-Za-z_0-9]+ failed";

// survived reports what a step gave instead of ending the process, so that
// a death test that fails shows it.
template <class T>
void survived(const NativeResult<T>& outcome) {
    std::fprintf(stderr, "survived with: %s\n", outcome ? "success" : outcome.error().message.c_str());
}

NoiseSession built(NativeResult<NoiseSession> made) {
    if (!made) ADD_FAILURE() << made.error().message;
    return std::move(made).value();
}

struct Peers {
    NoiseSession initiator;
    NoiseSession responder;
};

Peers nkPeers() {
    const auto responder = keyPair(7);
    return {built(createNkInitiator(responder.pub, std::nullopt)),
            built(createNkResponder(responder.priv, responder.pub, std::nullopt))};
}

// Each step of a session's life that makes libcrypto allocate, run once
// libcrypto can no longer allocate.
struct ExhaustedStep {
    const char* name;
    std::function<void()> step;
};

void PrintTo(const ExhaustedStep& s, std::ostream* os) { *os << s.name; }

class LibcryptoExhausted : public testing::TestWithParam<ExhaustedStep> {};

TEST_P(LibcryptoExhausted, EndsTheProcessNamingTheCall) {
    EXPECT_DEATH(
        {
            memory::setLibcryptoExhausted(false);
            GetParam().step();
        },
        LIBCRYPTO_FAILURE);
}

// Creation checks the local key pair first, which derives a public key.
void createKk() {
    const auto local = keyPair(1);
    const auto remote = keyPair(2);
    memory::setLibcryptoExhausted(true);
    survived(createKkInitiator(local.priv, local.pub, remote.pub, std::nullopt));
}

// An NK initiator has no key to check: building its state comes first.
void createNk() {
    const auto remote = keyPair(2);
    memory::setLibcryptoExhausted(true);
    survived(createNkInitiator(remote.pub, std::nullopt));
}

// Message 1 draws a fresh ephemeral key pair.
void writeMessage1() {
    Peers peers = nkPeers();
    memory::setLibcryptoExhausted(true);
    survived(writeHandshake(peers.initiator, {}));
}

// Message 2 is the last: reading it splits into two transport ciphers.
void readMessage2() {
    Peers peers = nkPeers();
    auto message1 = writeHandshake(peers.initiator, {});
    auto read1 = readHandshake(peers.responder, message1.value());
    auto message2 = writeHandshake(peers.responder, {});
    if (!read1 || !message2) ADD_FAILURE() << "the handshake did not get to message 2";
    memory::setLibcryptoExhausted(true);
    survived(readHandshake(peers.initiator, message2.value()));
}

INSTANTIATE_TEST_SUITE_P(Steps, LibcryptoExhausted,
                         testing::Values(ExhaustedStep{"CreateKk", createKk}, ExhaustedStep{"CreateNk", createNk},
                                         ExhaustedStep{"WriteMessage1", writeMessage1},
                                         ExhaustedStep{"ReadMessage2", readMessage2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LibcryptoExhausted, NothingFailsWhileItCanAllocate) {
    // The same steps with memory to spare, so that each death above is the
    // exhaustion's doing.
    const auto local = keyPair(1);
    const auto remote = keyPair(2);
    EXPECT_TRUE(createKkInitiator(local.priv, local.pub, remote.pub, std::nullopt).ok());
    Peers peers = nkPeers();
    auto message1 = writeHandshake(peers.initiator, {});
    ASSERT_TRUE(message1.ok());
    ASSERT_TRUE(readHandshake(peers.responder, message1.value()).ok());
    auto message2 = writeHandshake(peers.responder, {});
    ASSERT_TRUE(message2.ok());
    EXPECT_TRUE(readHandshake(peers.initiator, message2.value()).ok());
}

// Reading the alternative a result does not hold ends the process instead of
// reading whatever lies in its storage.
TEST(ExpectedMisuse, EndsTheProcess) {
    const NativeResult<int> failed = Failure{NativeError{"refused"}};
    const NativeResult<int> succeeded = 7;
    const NativeResult<void> done;
    EXPECT_DEATH(static_cast<void>(failed.value()),
                 "vornnoise: fatal: a result's value is read only after success");
    EXPECT_DEATH(static_cast<void>(succeeded.error()),
                 "vornnoise: fatal: a result's failure is read only after failure");
    EXPECT_DEATH(static_cast<void>(done.error()), "vornnoise: fatal: a result's failure is read only after failure");
    EXPECT_EQ(succeeded.value(), 7);
    EXPECT_EQ(failed.error().message, "refused");
}

// What a frame does with a C++ exception, each thrown by the first operator
// new of a creation call: std::bad_alloc itself is memory exhaustion; any
// other exception, std::bad_array_new_length included, is a bug, named by
// its type and what() (whose text for the standard's own differs between C++
// libraries).
struct ThrownAtTheBoundary {
    const char* name;
    void (*raise)();
    std::string diagnostic;
};

void PrintTo(const ThrownAtTheBoundary& t, std::ostream* os) { *os << t.name; }

class ExceptionAtTheBoundary : public testing::TestWithParam<ThrownAtTheBoundary> {};

TEST_P(ExceptionAtTheBoundary, EndsTheProcessNamingIt) {
    EXPECT_DEATH(
        {
            test::FakeJvm jvm;
            const jbyteArray responderPublic = jvm.array(keyPair(2).pub);
            memory::countAllocations(1, GetParam().raise);
            memory::LibraryCall inside;
            const jlong handle = VORN_NATIVE(nativeCreateNkInitiator)(jvm.env(), nullptr, responderPublic);
            std::fprintf(stderr, "survived with handle %lld\n", static_cast<long long>(handle));
        },
        GetParam().diagnostic);
}

const std::string UNEXPECTED = "vornnoise: fatal: a C\\+\\+ exception reached the JNI boundary: ";

INSTANTIATE_TEST_SUITE_P(
    Thrown, ExceptionAtTheBoundary,
    testing::Values(
        ThrownAtTheBoundary{"BadAlloc", [] { throw std::bad_alloc(); },
                            "vornnoise: fatal: memory exhausted: an allocation failed\n"},
        ThrownAtTheBoundary{"BadArrayNewLength", [] { throw std::bad_array_new_length(); },
                            UNEXPECTED + "std::bad_array_new_length: [a-z:_]*bad_array_new_length\n"},
        ThrownAtTheBoundary{"RuntimeError", [] { throw FaultOfTheTest(); },
                            UNEXPECTED + "vorn::FaultOfTheTest: thrown by the test\n"},
        ThrownAtTheBoundary{"NotAStdException", [] { throw 42; },
                            UNEXPECTED + "int, not a std::exception\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteBufferExhausted, EndsTheProcessWithItsReason) {
    // All of the address space but 64 KiB, which no process can be given:
    // half of a 32-bit one, 2 GiB, could be free (Android 8.0's allocator
    // refuses it, and gives 1.75 GiB).
    EXPECT_DEATH(SecretBuffer(std::numeric_limits<std::size_t>::max() - 65535),
                 "vornnoise: fatal: memory exhausted: no room for a byte buffer");
}

}  // namespace
}  // namespace vorn
