// ByteBuffer keeps small buffers inline and large ones on the heap; moves,
// shrinking and the two ways of creating one must behave the same for both.
#include <gtest/gtest.h>

#include <numeric>

#include "common/byte_buffer.hpp"
#include "support/bytes.hpp"

namespace vorn::test {
namespace {

Bytes counting(std::size_t n) {
    Bytes v(n);
    std::iota(v.begin(), v.end(), uint8_t{1});
    return v;
}

class ByteBufferSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ByteBufferSizes, ZeroFilledCopiedAndMovedIntact) {
    const std::size_t n = GetParam();
    ByteBuffer zeroed(n);
    EXPECT_EQ(bytesOf(zeroed), Bytes(n, 0));

    const auto expected = counting(n);
    ByteBuffer original = ByteBuffer::copyOf(expected);
    ByteBuffer moved(std::move(original));
    EXPECT_EQ(bytesOf(moved), expected);
    EXPECT_EQ(original.size(), 0u);

    ByteBuffer assigned(7);
    assigned = std::move(moved);
    EXPECT_EQ(bytesOf(assigned), expected);
    EXPECT_TRUE(moved.empty());

    assigned.shrink(n / 2);
    ByteBuffer shrunkThenMoved(std::move(assigned));
    EXPECT_EQ(bytesOf(shrunkThenMoved), Bytes(expected.begin(), expected.begin() + n / 2));
}

TEST_P(ByteBufferSizes, ForOverwriteHasTheSizeAskedFor) {
    const std::size_t n = GetParam();
    for (auto contents : {ByteBuffer::Contents::Secret, ByteBuffer::Contents::Public}) {
        ByteBuffer b = ByteBuffer::forOverwrite(n, contents);
        ASSERT_EQ(b.size(), n);
        const auto expected = counting(n);
        std::copy(expected.begin(), expected.end(), b.data());
        ByteBuffer moved(std::move(b));
        EXPECT_EQ(bytesOf(moved), expected);
    }
}

// Around the inline capacity, and the largest Noise message.
INSTANTIATE_TEST_SUITE_P(InlineAndHeap, ByteBufferSizes, ::testing::Values(0, 1, 80, 127, 128, 129, 1024, 65535));

}  // namespace
}  // namespace vorn::test
