// NativeError: the one failure value below the JNI boundary, carrying only
// the exact text Java will see.
#pragma once

#include <string>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "noise/error.hpp"

namespace vorn {

struct NativeError {
    std::string message;
};

template <class T>
using NativeResult = Expected<T, NativeError>;

// fromEngine renders an engine failure with its text and nothing added.
inline NativeError fromEngine(const noise::Error& error) { return NativeError{error.text()}; }

}  // namespace vorn
