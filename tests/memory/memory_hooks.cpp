/*
 * Puts a small header before each block given out by the replaced operator new and by libcrypto's
 * replaced allocator, so that freeing one finds its size and real start again. Both routes meet in
 * allocate and release: the first counts and can fail chosen requests, the second searches the
 * block before giving it back. LibraryCall raises a depth that gates the counting and the
 * searching, while the libcrypto totals ignore it. Results gather in static tables and counters,
 * which the reading functions report later. main must install the libcrypto hooks before anything
 * makes libcrypto allocate.
 */
#include "memory/memory_hooks.hpp"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/libcrypto.hpp"

// A sanitizer runtime would report a failed allocation itself, before the
// library could; the library's own report is what is under test. The runtime
// looks these up by name, so they must be visible.
#define VORN_VISIBLE extern "C" __attribute__((visibility("default"), used)) const char*
VORN_VISIBLE __asan_default_options() { return "allocator_may_return_null=1"; }
VORN_VISIBLE __tsan_default_options() { return "allocator_may_return_null=1"; }
#undef VORN_VISIBLE

namespace vorn::test::memory {

namespace {

// The hooks' state. The memory tests run on one thread at a time; only
// libcrypto's counts are kept for any thread, since a test's thread may end
// while another reads them.
bool libcryptoExhausted = false;
std::atomic<std::size_t> libcryptoBlocks{0};
std::atomic<std::size_t> libcryptoLiveBytes{0};
int callDepth = 0;
// These are constant-initialised, so operator new already finds valid state when static
// constructors call it before main.
bool counting = false;
std::size_t counted = 0;
std::size_t largest = 0;
// Compared with a count that has just been raised, so 1 picks the first counted call and 0 matches
// none.
std::size_t failAt = 0;
void (*raiseAtFailure)() = nullptr;

bool watching = false;
constexpr std::size_t MAX_NEEDLES = 64;
constexpr std::size_t MAX_NEEDLE = 64;
constexpr std::size_t MIN_NEEDLE = 16;
// Holds copies in fixed arrays, so the caller's name and bytes may go away once addNeedle returns.
struct Needle {
    char name[64];
    uint8_t bytes[MAX_NEEDLE];
    std::size_t size;
};
Needle needles[MAX_NEEDLES];
std::size_t needleCount = 0;
constexpr std::size_t MAX_FINDINGS = 256;
struct Finding {
    std::size_t needle;
    std::size_t blockSize;
    const char* freedBy;
};
Finding findings[MAX_FINDINGS];
std::size_t findingCount = 0;
std::size_t findingsLost = 0;

// Every block starts with this header, just before the bytes handed out.
struct alignas(alignof(std::max_align_t)) Header {
    // The size asked for, without prefix or rounding; searches and copies stop there.
    std::size_t size;
    // What malloc or posix_memalign returned, and the only pointer that may go to free.
    void* base;
};

enum class Counted : bool { No, Yes };

// Gives a block with its header filled in, or null on failure; it never throws, so the nothrow
// forms can use it directly.
void* allocate(std::size_t size, std::size_t align, Counted countedHere) noexcept {
    if (countedHere == Counted::Yes && counting && callDepth > 0) {
        largest = std::max(largest, size);
        // The failed request is still counted and may already have set largest. With failAt 3, the
        // third call gives null and the fourth is served again.
        if (++counted == failAt) return nullptr;
    }
    align = std::max(align, alignof(Header));
    // The header sits in the last bytes of an aligned prefix. A size the
    // prefix and the rounding would wrap around, which a 32-bit size_t
    // reaches, no allocator could give.
    const std::size_t prefix = (sizeof(Header) + align - 1) / align * align;
    if (size > SIZE_MAX - prefix - align) return nullptr;
    // With a 16-byte header, align 64 and size 100, prefix is 64 and total is 227 / 64 * 64 = 192.
    // The header then fills bytes 48 to 63 and the caller's bytes start at 64. A size of 0 still
    // gets a block of its own, since the prefix is never empty.
    const std::size_t total = (prefix + size + align - 1) / align * align;
    // posix_memalign rather than aligned_alloc, which bionic has from API 28
    // only, so that the tests also build for Android.
    void* base = nullptr;
    if (align == alignof(Header)) {
        base = std::malloc(total);
    } else if (posix_memalign(&base, align, total) != 0) {
        base = nullptr;
    }
    if (base == nullptr) return nullptr;
    auto* user = static_cast<uint8_t*>(base) + prefix;
    auto* header = reinterpret_cast<Header*>(user) - 1;
    header->size = size;
    header->base = base;
    return user;
}

// Records at most one finding per needle for a block, however often the needle occurs in it. Once
// the table is full, further matches are only tallied.
void inspect(std::span<const uint8_t> block, const char* freedBy) noexcept {
    for (std::size_t i = 0; i < needleCount; ++i) {
        if (!holds(block, {needles[i].bytes, needles[i].size})) continue;
        if (findingCount == MAX_FINDINGS) {
            ++findingsLost;
            continue;
        }
        findings[findingCount++] = {i, block.size(), freedBy};
    }
}

void release(void* p, const char* freedBy) noexcept {
    if (p == nullptr) return;
    auto* header = static_cast<Header*>(p) - 1;
    // Must come before the free, while the bytes may still be read. What matters is where the
    // block is freed: one allocated outside a library call, or before watching began, is searched
    // too.
    if (watching && callDepth > 0) inspect({static_cast<const uint8_t*>(p), header->size}, freedBy);
    std::free(header->base);
}

constexpr const char* OPERATOR_DELETE = "operator delete";
constexpr const char* LIBCRYPTO_FREE = "libcrypto";

void* cryptoMalloc(std::size_t size, const char*, int) {
    // Counted::No keeps libcrypto's requests out of the operator new count, so they never use up
    // failAt.
    void* p = libcryptoExhausted ? nullptr : allocate(size, alignof(Header), Counted::No);
    if (p != nullptr) {
        libcryptoBlocks.fetch_add(1, std::memory_order_relaxed);
        libcryptoLiveBytes.fetch_add(size, std::memory_order_relaxed);
    }
    return p;
}

void cryptoFree(void* p, const char*, int) {
    if (p == nullptr) return;
    // Read the size before release, which frees the header along with the block.
    libcryptoLiveBytes.fetch_sub((static_cast<Header*>(p) - 1)->size, std::memory_order_relaxed);
    release(p, LIBCRYPTO_FREE);
}

// Always moves to a new block, so the old one passes through cryptoFree and is searched. If the
// new block can't be had, the old one stays intact and owned by the caller. Each successful call
// adds one to libcryptoBlocks.
void* cryptoRealloc(void* p, std::size_t size, const char* file, int line) {
    void* moved = cryptoMalloc(size, file, line);
    if (moved == nullptr || p == nullptr) return moved;
    std::memcpy(moved, p, std::min(size, (static_cast<Header*>(p) - 1)->size));
    cryptoFree(p, file, line);
    return moved;
}

// raiseAtFailure runs on any failure, a real lack of memory included; if it returns,
// std::bad_alloc is thrown after all.
void* allocateOrThrow(std::size_t size, std::size_t align) {
    if (void* p = allocate(size, align, Counted::Yes)) return p;
    if (raiseAtFailure != nullptr) raiseAtFailure();
    throw std::bad_alloc();
}

}  // namespace

// A depth rather than a flag, so that leaving a nested call doesn't end the outer one.
LibraryCall::LibraryCall() noexcept { ++callDepth; }
LibraryCall::~LibraryCall() { --callDepth; }

void setLibcryptoExhausted(bool exhausted) noexcept { libcryptoExhausted = exhausted; }

std::size_t libcryptoAllocations() noexcept { return libcryptoBlocks.load(std::memory_order_relaxed); }
std::size_t libcryptoBytesInUse() noexcept { return libcryptoLiveBytes.load(std::memory_order_relaxed); }

void countAllocations(std::size_t failAtCall, void (*raise)()) noexcept {
    counting = true;
    counted = 0;
    largest = 0;
    failAt = failAtCall;
    raiseAtFailure = raise;
}

std::size_t allocationsCounted() noexcept { return counted; }

std::size_t largestCounted() noexcept { return largest; }

// Drops earlier needles and findings, so it must run before the addNeedle calls of a new watch.
void watchFreedBlocks() {
    needleCount = findingCount = findingsLost = 0;
    watching = true;
}

void addNeedle(std::string_view name, std::span<const uint8_t> needle) {
    if (needle.size() < MIN_NEEDLE || needle.size() > MAX_NEEDLE || needleCount == MAX_NEEDLES) {
        std::fprintf(stderr, "memory hooks: needle %.*s of %zu bytes refused\n", static_cast<int>(name.size()),
                     name.data(), needle.size());
        std::abort();
    }
    Needle& n = needles[needleCount++];
    // Names longer than 63 characters are cut to fit.
    std::snprintf(n.name, sizeof n.name, "%.*s", static_cast<int>(name.size()), name.data());
    std::memcpy(n.bytes, needle.data(), needle.size());
    n.size = needle.size();
}

// Findings refer to needles by index, which stays valid because the needle table is left alone
// until the next watchFreedBlocks.
std::vector<std::string> stopWatching() {
    watching = false;
    std::vector<std::string> found;
    for (std::size_t i = 0; i < findingCount; ++i) {
        found.push_back(std::string(needles[findings[i].needle].name) + " in a freed block of " +
                        std::to_string(findings[i].blockSize) + " bytes (" + findings[i].freedBy + ")");
    }
    if (findingsLost > 0) found.push_back(std::to_string(findingsLost) + " more findings");
    return found;
}

// An empty needle is found in any haystack but an empty one.
bool holds(std::span<const uint8_t> haystack, std::span<const uint8_t> needle) noexcept {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace vorn::test::memory

namespace memory = vorn::test::memory;

// The replaced allocation functions, visible so that every allocation of the
// process, the C++ runtime's own included, comes here.
#define VORN_REPLACED __attribute__((visibility("default")))
VORN_REPLACED void* operator new(std::size_t size) { return memory::allocateOrThrow(size, alignof(std::max_align_t)); }
VORN_REPLACED void* operator new[](std::size_t size) { return memory::allocateOrThrow(size, alignof(std::max_align_t)); }
VORN_REPLACED void* operator new(std::size_t size, std::align_val_t align) {
    return memory::allocateOrThrow(size, static_cast<std::size_t>(align));
}
VORN_REPLACED void* operator new[](std::size_t size, std::align_val_t align) {
    return memory::allocateOrThrow(size, static_cast<std::size_t>(align));
}
// The nothrow forms return null without calling raiseAtFailure.
VORN_REPLACED void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return memory::allocate(size, alignof(std::max_align_t), memory::Counted::Yes);
}
VORN_REPLACED void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return memory::allocate(size, alignof(std::max_align_t), memory::Counted::Yes);
}
VORN_REPLACED void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return memory::allocate(size, static_cast<std::size_t>(align), memory::Counted::Yes);
}
VORN_REPLACED void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return memory::allocate(size, static_cast<std::size_t>(align), memory::Counted::Yes);
}
// All these forms can share release: the header gives size and base, so the size and alignment
// arguments aren't needed.
VORN_REPLACED void operator delete(void* p) noexcept { memory::release(p, memory::OPERATOR_DELETE); }
VORN_REPLACED void operator delete[](void* p) noexcept { memory::release(p, memory::OPERATOR_DELETE); }
VORN_REPLACED void operator delete(void* p, std::size_t) noexcept { memory::release(p, memory::OPERATOR_DELETE); }
VORN_REPLACED void operator delete[](void* p, std::size_t) noexcept { memory::release(p, memory::OPERATOR_DELETE); }
VORN_REPLACED void operator delete(void* p, std::align_val_t) noexcept { memory::release(p, memory::OPERATOR_DELETE); }
VORN_REPLACED void operator delete[](void* p, std::align_val_t) noexcept { memory::release(p, memory::OPERATOR_DELETE); }
VORN_REPLACED void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    memory::release(p, memory::OPERATOR_DELETE);
}
VORN_REPLACED void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    memory::release(p, memory::OPERATOR_DELETE);
}
VORN_REPLACED void operator delete(void* p, const std::nothrow_t&) noexcept {
    memory::release(p, memory::OPERATOR_DELETE);
}
VORN_REPLACED void operator delete[](void* p, const std::nothrow_t&) noexcept {
    memory::release(p, memory::OPERATOR_DELETE);
}
#undef VORN_REPLACED

int main(int argc, char** argv) {
    // Possible only before libcrypto's first allocation.
    if (CRYPTO_set_mem_functions(memory::cryptoMalloc, memory::cryptoRealloc, memory::cryptoFree) != 1) {
        std::fprintf(stderr, "libcrypto allocated before main: its allocator cannot be replaced\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
