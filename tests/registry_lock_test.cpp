// RegistryLock under contention, on both of its waiting paths: short
// sections, where waiters take the lock while spinning, and sections long
// enough that waiters give up spinning and sleep, where every release must
// wake a sleeper (a lost wake-up hangs this test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace vorn
