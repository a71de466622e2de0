// SessionRegistry: the process-wide map from handle to session, behind one
// lock. The handle counter is an atomic outside the lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "common/native_error.hpp"
#include "registry/session.hpp"

namespace vorn {

using SessionHandle = int64_t;

inline constexpr const char* kInvalidHandle = "Noise session handle is invalid or closed";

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
    // gives its result, or fails with kInvalidHandle. `op` returns a
    // NativeResult.
    template <class Op>
    auto with(SessionHandle handle, Op&& op) -> std::invoke_result_t<Op, NoiseSession&> {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = sessions_.find(handle);
        if (found == sessions_.end()) return Failure{NativeError{kInvalidHandle}};
        return op(found->second);
    }

    void remove(SessionHandle handle);

private:
    SessionRegistry() = default;
    std::mutex lock_;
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
