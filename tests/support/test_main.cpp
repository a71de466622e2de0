// The C++ suite's main: GoogleTest's, with one check added to every test. A
// test that leaves entries on libcrypto's error queue fails, whatever it
// called: the return-time check of the whole suite, beside the one the
// operation helpers make after each step.
#include <gtest/gtest.h>

#include "support/libcrypto.hpp"

namespace {

class ErrorQueueCheck final : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        const std::string entries = vorn::test::drainErrorQueue();
        if (!entries.empty()) ADD_FAILURE() << "libcrypto's error queue is not empty at the end of the test:\n" << entries;
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listeners hear of a test's end last added first, so the check comes
    // before the result printer, which then prints a test it failed as
    // failed.
    testing::UnitTest::GetInstance()->listeners().Append(new ErrorQueueCheck);
    return RUN_ALL_TESTS();
}
