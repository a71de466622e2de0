#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "common/native_error.hpp"

namespace vorn {

void fatalInvariant(const char* text) noexcept {
    std::fprintf(stderr, "vornnoise: broken invariant: %s\n", text);
    std::fflush(stderr);
    // Present on Android only, and not in every C library version there:
    // look it up rather than link against it.
    using SetAbortMessage = void (*)(const char*);
    if (auto set = reinterpret_cast<SetAbortMessage>(dlsym(RTLD_DEFAULT, "android_set_abort_message"))) {
        set(text);
    }
    std::abort();
}

}  // namespace vorn
