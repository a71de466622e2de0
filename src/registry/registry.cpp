#include "registry/registry.hpp"

#include <atomic>
#include <chrono>

namespace vorn {

namespace {

// Constant-initialised, so it holds 1 from load time; never guarded by the
// registry lock.
std::atomic<uint64_t> nextHandle{1};

// How long a waiter spins before it sleeps: longer than one transport
// operation on the largest message (some 20 microseconds here), so that
// transport traffic from many threads never sleeps, and much shorter than a
// handshake step with its key agreements. Bounded by time rather than by a
// count, since a pause or yield takes from one to some hundred cycles
// depending on the processor.
constexpr std::chrono::microseconds SPIN_LIMIT{30};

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
    // The clock is read only now and then; it costs more than a pause.
    const auto deadline = std::chrono::steady_clock::now() + SPIN_LIMIT;
    for (unsigned spins = 1;; ++spins) {
        cpuRelax();
        uint32_t expected = FREE;
        if (state_.load(std::memory_order_relaxed) == FREE &&
            state_.compare_exchange_weak(expected, HELD, std::memory_order_acquire, std::memory_order_relaxed)) {
            return;
        }
        if (spins % 16 == 0 && std::chrono::steady_clock::now() >= deadline) break;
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
