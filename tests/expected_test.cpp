// A result moved from keeps what it held: a failure stays a failure, so that
// its destructor never destroys a value that was never made, and the result
// it was moved into holds the same failure or value.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/native_error.hpp"

namespace vorn::test {
namespace {

// Live counts the objects of its type alive, so that a destructor run on one
// never made shows as a count below zero.
struct Live {
    static inline int count = 0;
    int value;
    explicit Live(int v) : value(v) { ++count; }
    Live(const Live& other) : value(other.value) { ++count; }
    Live(Live&& other) noexcept : value(other.value) { ++count; }
    ~Live() { --count; }
};

using Result = NativeResult<Live>;

Result failed() { return Failure{NativeError{"refused"}}; }

TEST(ExpectedMoves, AFailureMovedFromStaysAFailure) {
    {
        Result source = failed();
        Result moved(std::move(source));
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().message, "refused");
        EXPECT_FALSE(source) << "the moved-from failure became a success without a value";
    }
    EXPECT_EQ(Live::count, 0);

    {
        Result source = failed();
        Result target = Live(7);
        target = std::move(source);
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().message, "refused");
        EXPECT_FALSE(source);
    }
    EXPECT_EQ(Live::count, 0);

    {
        Result source = Live(7);
        Result target = failed();
        target = std::move(source);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->value, 7);
        EXPECT_TRUE(source);
    }
    EXPECT_EQ(Live::count, 0);

    {
        const Result source = failed();
        Result copy(source);
        ASSERT_FALSE(copy);
        EXPECT_EQ(copy.error().message, "refused");
        EXPECT_EQ(source.error().message, "refused");
    }
    EXPECT_EQ(Live::count, 0);
}

}  // namespace
}  // namespace vorn::test
