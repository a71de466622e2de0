// The one way the library ends the process: for a broken internal invariant
// and for memory exhaustion, neither of which Java can be told about.
#pragma once

namespace vorn {

// fatalInvariant writes "vornnoise: fatal: <text>" to standard error, hands
// `text` to the platform's abort message where the C library offers
// android_set_abort_message, and aborts. `text` names what failed: the
// invariant, or the allocation or libcrypto call.
[[noreturn]] void fatalInvariant(const char* text) noexcept;

}  // namespace vorn
