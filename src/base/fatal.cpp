#include "base/fatal.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vorn {

void fatalInvariant(const char* text) noexcept {
    std::fprintf(stderr, "vornnoise: fatal: %s\n", text);
    std::fflush(stderr);
    // Looked up rather than linked, so that the same library also loads
    // where the C library has no such function (every host build, and the
    // test JVM).
    using SetAbortMessage = void (*)(const char*);
    if (auto set = reinterpret_cast<SetAbortMessage>(dlsym(RTLD_DEFAULT, "android_set_abort_message"))) {
        set(text);
    }
    std::abort();
}

}  // namespace vorn
