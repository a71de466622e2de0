// ByteBuffer keeps small buffers inline and large ones on the heap; moves,
// shrinking and the ways of creating one must behave the same for both and
// for either secrecy, and a secret buffer leaves none of its bytes in an
// object it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <span>
#include <string>

#include "common/byte_buffer.hpp"
#include "support/bytes.hpp"

namespace vorn::test {
namespace {

// The bytes a buffer holds inline; a buffer whose bytes fit there, or one
// that has been moved from, points data() at them.
constexpr std::size_t INLINE_CAPACITY = SecretBuffer::INLINE_CAPACITY;
static_assert(PublicBuffer::INLINE_CAPACITY == INLINE_CAPACITY);

Bytes counting(std::size_t n) {
    Bytes v(n);
    std::iota(v.begin(), v.end(), uint8_t{1});
    return v;
}

// inlineBytes reads all of the inline storage of `b`, past its size too.
Bytes inlineBytes(const SecretBuffer& b) { return toBytes(std::span<const uint8_t>(b.data(), INLINE_CAPACITY)); }

bool allZero(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

template <Secrecy S>
void expectZeroFilledCopiedAndMovedIntact(std::size_t n) {
    using Buffer = ByteBuffer<S>;
    Buffer zeroed(n);
    EXPECT_EQ(bytesOf(zeroed), Bytes(n, 0));

    const auto expected = counting(n);
    Buffer original = Buffer::copyOf(expected);
    Buffer moved(std::move(original));
    EXPECT_EQ(bytesOf(moved), expected);
    EXPECT_EQ(original.size(), 0u);

    Buffer assigned(7);
    assigned = std::move(moved);
    EXPECT_EQ(bytesOf(assigned), expected);
    EXPECT_TRUE(moved.empty());

    assigned.shrink(n / 2);
    Buffer shrunkThenMoved(std::move(assigned));
    EXPECT_EQ(bytesOf(shrunkThenMoved), Bytes(expected.begin(), expected.begin() + n / 2));
}

template <Secrecy S>
void expectForOverwriteHasTheSizeAskedFor(std::size_t n) {
    using Buffer = ByteBuffer<S>;
    Buffer b = Buffer::forOverwrite(n);
    ASSERT_EQ(b.size(), n);
    const auto expected = counting(n);
    std::copy(expected.begin(), expected.end(), b.data());
    Buffer moved(std::move(b));
    EXPECT_EQ(bytesOf(moved), expected);
}

class ByteBufferSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ByteBufferSizes, ZeroFilledCopiedAndMovedIntact) {
    expectZeroFilledCopiedAndMovedIntact<Secrecy::Secret>(GetParam());
    expectZeroFilledCopiedAndMovedIntact<Secrecy::Public>(GetParam());
}

TEST_P(ByteBufferSizes, ForOverwriteHasTheSizeAskedFor) {
    expectForOverwriteHasTheSizeAskedFor<Secrecy::Secret>(GetParam());
    expectForOverwriteHasTheSizeAskedFor<Secrecy::Public>(GetParam());
}

// Around the inline capacity, and the largest Noise message.
INSTANTIATE_TEST_SUITE_P(InlineAndHeap, ByteBufferSizes, ::testing::Values(0, 1, 80, 127, 128, 129, 1024, 65535));

// A secret buffer filling the inline storage, shrunk to each of these sizes
// before it moves: the bytes past its size were once its bytes too.
class SecretInlineBuffer : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SecretInlineBuffer, ShrunkThenMovedLeavesEveryInlineByteOfTheSourceZero) {
    const std::size_t kept = GetParam();
    const Bytes secret = counting(INLINE_CAPACITY);
    SecretBuffer source = SecretBuffer::copyOf(secret);
    source.shrink(kept);

    SecretBuffer moved(std::move(source));
    EXPECT_EQ(bytesOf(moved), Bytes(secret.begin(), secret.begin() + kept));
    EXPECT_TRUE(allZero(inlineBytes(source))) << toHex(inlineBytes(source));
}

// A short buffer assigned over a full one keeps only the short one's bytes:
// nothing of the old secret stays behind them.
TEST_P(SecretInlineBuffer, ShortBufferAssignedOverItLeavesNoOldByte) {
    const std::size_t kept = GetParam();
    SecretBuffer target = SecretBuffer::copyOf(Bytes(INLINE_CAPACITY, 0xee));
    target.shrink(kept);
    const Bytes shortBytes = counting(5);
    SecretBuffer shortBuffer = SecretBuffer::copyOf(shortBytes);

    target = std::move(shortBuffer);
    ASSERT_EQ(bytesOf(target), shortBytes);
    const Bytes after = inlineBytes(target);
    EXPECT_TRUE(allZero(Bytes(after.begin() + shortBytes.size(), after.end()))) << toHex(after);
}

INSTANTIATE_TEST_SUITE_P(ShrunkTo, SecretInlineBuffer, ::testing::Values(0, 5, 64, 127, 128),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace vorn::test
