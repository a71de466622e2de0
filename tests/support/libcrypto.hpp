// libcrypto's per-thread error queue, as the tests see it: no call of the
// library may return with entries it added, refusals included, since other
// users of the same libcrypto in the process (the JVM's, an app's) would
// inherit them.
#pragma once

#include <openssl/err.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vorn::test {

// drainErrorQueue gives the entries on this thread's queue, one per line,
// and empties it; "" when it is empty.
inline std::string drainErrorQueue() {
    std::string entries;
    char line[256];
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        ERR_error_string_n(code, line, sizeof line);
        entries += line;
        entries += '\n';
    }
    return entries;
}

// putCallersEntry puts an entry of the caller's own on this thread's queue,
// as other code using the same libcrypto may have left there before it calls
// the library, and gives the line drainErrorQueue shows for it.
inline std::string putCallersEntry() {
    ERR_raise_data(ERR_LIB_USER, 1, "the caller's own entry");
    char line[256];
    ERR_error_string_n(ERR_peek_last_error(), line, sizeof line);
    return std::string(line) + '\n';
}

// requireEmptyErrorQueue throws, naming `after` and the entries, when the
// queue is not empty; the entries are gone then, so that one leftover is
// reported once.
inline void requireEmptyErrorQueue(std::string_view after) {
    const std::string entries = drainErrorQueue();
    if (!entries.empty()) {
        throw std::runtime_error("libcrypto's error queue is not empty after " + std::string(after) + ":\n" + entries);
    }
}

}  // namespace vorn::test
