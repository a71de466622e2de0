// NativeError: the one failure value below the JNI boundary, carrying only
// the exact text Java will see.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"

namespace vorn {

struct NativeError {
    std::string message;
};

template <class T>
using NativeResult = Expected<T, NativeError>;

// refusal is the failure that carries `text`: `return refusal(text::...);`.
// The text is copied only here, out of line, so that a path that may fail
// carries no string of its own until it does.
[[gnu::cold]] Failure<NativeError> refusal(std::string_view text);

}  // namespace vorn
