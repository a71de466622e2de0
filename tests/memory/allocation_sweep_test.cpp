// Memory exhaustion anywhere in the library, whatever allocates (a byte
// buffer, a failure's text, a node of the registry's map, the registry
// itself, an engine object), ends the process through the one fatal path
// with a text that names it: never std::terminate, never a Java text. A
// script of the sixteen methods through a FakeJvm (both transcripts, failed
// calls among them, every session closed) runs once to count the operator
// new calls it makes inside the library, then once for every n with the
// n-th of them failing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "memory/memory_hooks.hpp"
#include "support/fake_jni.hpp"
#include "support/transcripts.hpp"

namespace vorn::test {
namespace {

struct InLibrary {
    template <class Call>
    void operator()(Call call) const {
        memory::LibraryCall inside;
        call();
    }
};

// runScript runs both transcripts, with a refused creation before them and
// a refused message in each, and closes every session.
void runScript() {
    FakeJvm jvm;
    const InLibrary inLibrary;
    const Bytes shortKey(31, 1), someKey(32, 2);
    const jbyteArray a = jvm.array(shortKey), b = jvm.array(someKey);
    inLibrary([&] { VORN_NATIVE(nativeCreateKkInitiator)(jvm.env(), nullptr, a, b, b); });
    jvm.clearPending();
    for (const Transcript& t : loadTranscripts()) {
        const NativePeers peers = createPeers(jvm, t, inLibrary);
        for (const auto& step : t.steps) {
            const jlong side = step.byInitiator ? peers.initiator : peers.responder;
            if (step.op == "decrypt") {
                TranscriptStep tampered = step;
                tampered.message.back() ^= 1;
                static_cast<void>(callNative(jvm, side, tampered, inLibrary));
                jvm.clearPending();
            }
            static_cast<void>(callNative(jvm, side, step, inLibrary));
        }
        for (jlong side : {peers.initiator, peers.responder}) {
            inLibrary([&] { VORN_NATIVE(nativeHandshakeHash)(jvm.env(), nullptr, side); });
            inLibrary([&] { VORN_NATIVE(nativeClose)(jvm.env(), nullptr, side); });
        }
    }
}

// countedInAChild runs the script in a child process, counting, and gives
// the count: this process stays as it was, so that every death test below
// starts from the state the count started from (no registry yet, nothing of
// the library made).
std::size_t countedInAChild() {
    int channel[2];
    if (pipe(channel) != 0) return 0;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        memory::countAllocations();
        runScript();
        const std::size_t counted = memory::allocationsCounted();
        _exit(write(channel[1], &counted, sizeof counted) == sizeof counted ? 0 : 1);
    }
    close(channel[1]);
    std::size_t counted = 0;
    if (read(channel[0], &counted, sizeof counted) != sizeof counted) counted = 0;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return counted;
}

TEST(AllocationSweep, EveryAllocationOfTheScriptEndsThroughTheFatalPath) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::size_t allocations = countedInAChild();
    ASSERT_GT(allocations, 0u) << "the script allocated nothing inside the library, or its count was lost";
    for (std::size_t n = 1; n <= allocations; ++n) {
        EXPECT_DEATH(
            {
                memory::countAllocations(n);
                runScript();
            },
            "vornnoise: fatal: memory exhausted")
            << "allocation " << n << " of " << allocations;
    }
    // One past the last, nothing fails: every allocation counted is the
    // script's, and the count is the same in every run.
    EXPECT_EXIT(
        {
            memory::countAllocations(allocations + 1);
            runScript();
            std::exit(memory::allocationsCounted() == allocations ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::test
