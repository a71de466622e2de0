// SessionRegistry: the process-wide map from handle to session, behind one
// lock. The handle counter is an atomic outside the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "common/native_error.hpp"
#include "common/texts.hpp"
#include "registry/session.hpp"

namespace vorn {

using SessionHandle = int64_t;

// RegistryLock is the registry's one mutual-exclusion lock. A caller that
// finds it held first spins for up to some tens of microseconds and only
// then sleeps. The sections it guards are mostly microseconds of engine
// work, shorter than a sleep and wake-up through the kernel: a lock that
// puts every waiter to sleep at once (std::mutex does) makes each release
// pay a wake-up system call and hand the lock to a thread that must first be
// scheduled, and from two threads on, the whole library then moved less data
// than from one. Not reentrant; no fairness between waiters.
class RegistryLock {
public:
    // lock takes the lock, waiting as long as needed; it cannot fail.
    void lock() noexcept {
        uint32_t expected = FREE;
        if (!state_.compare_exchange_strong(expected, HELD, std::memory_order_acquire, std::memory_order_relaxed)) {
            lockContended();
        }
    }

    // unlock releases the lock and wakes one sleeping waiter, if any.
    void unlock() noexcept {
        if (state_.exchange(FREE, std::memory_order_release) == HELD_WITH_SLEEPERS) state_.notify_one();
    }

private:
    static constexpr uint32_t FREE = 0;
    static constexpr uint32_t HELD = 1;
    // Held, and a waiter may be asleep: the release must wake one.
    static constexpr uint32_t HELD_WITH_SLEEPERS = 2;

    void lockContended() noexcept;

    std::atomic<uint32_t> state_{FREE};
};

// Invariants: every stored session sits under the handle issued for it;
// 0 and negative values are never issued, so never stored. The lock is held
// for a whole insertion, lookup-plus-operation, or removal-plus-destruction,
// and never while Java is called. It is not reentrant: an operation run by
// withSession must not call back into the registry.
class SessionRegistry {
public:
    // instance gives the one registry, created on first use; concurrent first
    // calls wait for the same instance.
    static SessionRegistry& instance();

    // store puts a new session under a freshly issued handle.
    void store(SessionHandle handle, NoiseSession session);

    // with runs `op(NoiseSession&)` on the stored session under the lock and
    // gives its result, or fails with "Noise session handle is invalid or
    // closed". `op` returns a NativeResult.
    template <class Op>
    auto with(SessionHandle handle, Op&& op) -> std::invoke_result_t<Op, NoiseSession&> {
        std::lock_guard<RegistryLock> guard(lock_);
        auto found = sessions_.find(handle);
        if (found == sessions_.end()) return refusal(text::INVALID_HANDLE);
        return op(found->second);
    }

    void remove(SessionHandle handle);

private:
    SessionRegistry() = default;
    RegistryLock lock_;
    std::unordered_map<SessionHandle, NoiseSession> sessions_;
};

// issueHandle takes the next handle from the process-wide counter, which
// starts at 1; the number is used up whatever happens next.
SessionHandle issueHandle() noexcept;

// insertSession stores a newly built session and gives its new handle. The
// number is taken before the registry is reached.
inline SessionHandle insertSession(NoiseSession session) {
    const SessionHandle handle = issueHandle();
    SessionRegistry::instance().store(handle, std::move(session));
    return handle;
}

// withSession runs `op` on the session under `handle`, under the registry
// lock, or fails with "Noise session handle is invalid or closed".
template <class Op>
auto withSession(SessionHandle handle, Op&& op) {
    return SessionRegistry::instance().with(handle, std::forward<Op>(op));
}

// removeSession removes and destroys the session under `handle`, if any.
inline void removeSession(SessionHandle handle) { SessionRegistry::instance().remove(handle); }

}  // namespace vorn
