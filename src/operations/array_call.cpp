#include "operations/array_call.hpp"

namespace vorn {

namespace {

// Never written; not const only so that it takes no room in the library file.
alignas(16) uint8_t overLimitBytes[MAX_ARGUMENT + 1];

}  // namespace

std::span<const uint8_t> overLimitArgument(std::size_t limit) noexcept {
    if (limit > MAX_ARGUMENT) fatalInvariant("an argument's limit is at most the longest Noise message");
    return {overLimitBytes, limit + 1};
}

}  // namespace vorn
