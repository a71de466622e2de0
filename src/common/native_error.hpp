// NativeError: the one failure value below the JNI boundary, carrying only
// the exact text Java will see.
#pragma once

#include <string>
#include <utility>

#include "common/expected.hpp"
#include "noise/error.hpp"

namespace vorn {

struct NativeError {
    std::string message;
};

template <class T>
using NativeResult = Expected<T, NativeError>;

// fromEngine renders an engine failure with its text and nothing added.
inline NativeError fromEngine(const noise::Error& error) { return NativeError{error.text()}; }

// fatalInvariant ends the process for a broken internal invariant: `text` goes
// to standard error and, where the C library offers android_set_abort_message,
// to the platform's abort message.
[[noreturn]] void fatalInvariant(const char* text) noexcept;

}  // namespace vorn
