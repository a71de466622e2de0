// RegistryLock under contention, on both of its waiting paths: short
// sections, where waiters take the lock while spinning, and sections long
// enough that waiters give up spinning and sleep, where every release must
// wake a sleeper (a lost wake-up hangs this test); and a waiter that the
// kernel must see asleep once its spin is over.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "registry/registry.hpp"

namespace vorn {
namespace {

struct Contention {
    const char* name;
    int rounds;
    std::chrono::microseconds hold;  // time spent inside each section
};

// Without a printer, gtest shows a parameter as its raw bytes, padding
// included, and valgrind rightly counts that as a use of uninitialised memory.
void PrintTo(const Contention& c, std::ostream* os) {
    *os << c.name << ": " << c.rounds << " rounds, " << c.hold.count() << " us held";
}

class RegistryLockContention : public ::testing::TestWithParam<Contention> {};

TEST_P(RegistryLockContention, AdmitsOneThreadAtATimeAndWakesEveryWaiter) {
    constexpr int THREADS = 8;
    const Contention c = GetParam();
    RegistryLock lock;
    long counter = 0;  // plain on purpose: only the lock guards it
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < c.rounds; ++i) {
                std::lock_guard<RegistryLock> guard(lock);
                const int now = inside.fetch_add(1) + 1;
                int seen = mostInside.load();
                while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
                }
                ++counter;
                if (c.hold.count() > 0) std::this_thread::sleep_for(c.hold);
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, long{THREADS} * c.rounds);
    EXPECT_EQ(mostInside.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Waits, RegistryLockContention,
                         ::testing::Values(Contention{"Spinning", 20000, std::chrono::microseconds(0)},
                                           Contention{"Sleeping", 200, std::chrono::microseconds(100)}),
                         [](const auto& info) { return std::string(info.param.name); });

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// kernelStateOf gives the scheduling state that the kernel reports for the
// thread `tid` of this process: 'R' running or runnable, 'S' asleep in a
// wait, and so on; 0 when /proc cannot tell.
char kernelStateOf(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // "TID (NAME) STATE ...", where the name may hold anything, parentheses too.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return 0;
    return line[nameEnd + 2];
}

// Waiters that spun forever would burn a core each for as long as a
// handshake step holds the lock. Not a timing test: the holder keeps the lock
// until the kernel reports the waiter asleep, which a waiter that only spins
// never is, however long it is given.
TEST(RegistryLockWaits, AWaiterSleepsOnceItsSpinIsOver) {
    if (kernelStateOf(threadId()) != 'R') GTEST_SKIP() << "/proc/self/task does not show the threads' states here";
    RegistryLock lock;
    lock.lock();
    std::atomic<pid_t> waiterId{0};
    std::atomic<bool> waiterGotIt{false};
    std::thread waiter([&] {
        waiterId.store(threadId());
        lock.lock();
        waiterGotIt.store(true);
        lock.unlock();
    });
    while (waiterId.load() == 0) std::this_thread::yield();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char state = kernelStateOf(waiterId.load());
    while (state != 'S' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = kernelStateOf(waiterId.load());
    }
    EXPECT_EQ(state, 'S') << "the waiter was still not asleep after 10 s of the lock held (kernel state '" << state
                          << "'): it spins";
    EXPECT_FALSE(waiterGotIt.load());
    lock.unlock();  // must wake it: a lost wake-up hangs the join
    waiter.join();
    EXPECT_TRUE(waiterGotIt.load());
}

}  // namespace
}  // namespace vorn
