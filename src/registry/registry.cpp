#include "registry/registry.hpp"

#include <atomic>

namespace vorn {

namespace {

// Constant-initialised, so it holds 1 from load time; never guarded by the
// registry lock.
std::atomic<uint64_t> nextHandle{1};

}  // namespace

SessionHandle issueHandle() noexcept {
    return static_cast<SessionHandle>(nextHandle.fetch_add(1, std::memory_order_relaxed));
}

SessionRegistry& SessionRegistry::instance() {
    // Deliberately never destroyed: there is no teardown, and threads may
    // still call in while the process exits.
    static SessionRegistry& registry = *new SessionRegistry();
    return registry;
}

void SessionRegistry::store(SessionHandle handle, NoiseSession session) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.emplace(handle, std::move(session));
}

void SessionRegistry::remove(SessionHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.erase(handle);  // the session is destroyed while the lock is held
}

}  // namespace vorn
