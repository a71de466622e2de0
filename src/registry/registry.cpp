#include "registry/registry.hpp"

#include <atomic>

namespace vorn {

namespace {

// Constant-initialised, so it holds 1 from load time; never guarded by the
// registry lock.
std::atomic<uint64_t> nextHandle{1};

// About 5 microseconds of spinning here (a pause is some 30 ns): longer
// than a transport operation on a small or medium message, much shorter
// than a handshake step, after which a waiter sleeps.
constexpr int SPINS_BEFORE_SLEEP = 200;

// cpuRelax tells the core that this is a spin-wait, so that it lends its
// resources to the thread holding the lock.
inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

}  // namespace

void RegistryLock::lockContended() noexcept {
    // Spin on plain loads, so that waiters do not take the lock's cache line
    // away from the holder, and try to take the lock only when it looks free.
    for (int i = 0; i < SPINS_BEFORE_SLEEP; ++i) {
        cpuRelax();
        uint32_t expected = FREE;
        if (state_.load(std::memory_order_relaxed) == FREE &&
            state_.compare_exchange_weak(expected, HELD, std::memory_order_acquire, std::memory_order_relaxed)) {
            return;
        }
    }
    // Announce a sleeper before sleeping, so that the holder's release wakes
    // one. Whoever finds the lock free here holds it, conservatively marked
    // as having sleepers.
    while (state_.exchange(HELD_WITH_SLEEPERS, std::memory_order_acquire) != FREE) {
        state_.wait(HELD_WITH_SLEEPERS, std::memory_order_relaxed);
    }
}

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
    std::lock_guard<RegistryLock> guard(lock_);
    sessions_.emplace(handle, std::move(session));
}

void SessionRegistry::remove(SessionHandle handle) {
    std::lock_guard<RegistryLock> guard(lock_);
    sessions_.erase(handle);  // the session is destroyed while the lock is held
}

}  // namespace vorn
