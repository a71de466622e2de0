// The memory tests' program replaces the allocator twice over: operator new
// and delete in every form, and libcrypto's allocator (CRYPTO_set_mem_functions,
// before libcrypto's first allocation). Every block then carries its size, so
// that a freed block can be read whole, and a test can
// - make libcrypto's allocations fail from some point on;
// - count the operator new calls made inside the library's calls, and make
//   the n-th of them fail;
// - search every block freed inside the library's calls for secrets it
//   names (needles), whoever frees it.
// "Inside the library's calls" is the extent of a LibraryCall; what the test
// itself allocates and frees around the calls is neither counted nor
// searched. The hooks themselves allocate nothing through operator new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn::test::memory {

// LibraryCall marks the extent of one call into the library.
class LibraryCall {
public:
    LibraryCall() noexcept;
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

// setLibcryptoExhausted makes every libcrypto allocation from now on fail,
// or work again.
void setLibcryptoExhausted(bool exhausted) noexcept;

// libcryptoAllocations gives how many blocks libcrypto has allocated since
// the program started, and libcryptoBytesInUse how many bytes of its blocks
// are not freed yet, on every thread, inside library calls or not.
std::size_t libcryptoAllocations() noexcept;
std::size_t libcryptoBytesInUse() noexcept;

// countAllocations starts counting the operator new calls inside library
// calls from zero; the `failAt`-th of them (1 for the first) fails, as it
// would with no memory left, and none when `failAt` is 0. A failing form
// that may throw throws std::bad_alloc, or whatever `raise` throws when one
// is given; a nothrow form gives null.
void countAllocations(std::size_t failAt = 0, void (*raise)() = nullptr) noexcept;
// allocationsCounted gives the count since countAllocations, and
// largestCounted the most bytes one of them asked for.
std::size_t allocationsCounted() noexcept;
std::size_t largestCounted() noexcept;

// watchFreedBlocks starts searching every block freed inside library calls
// for each of `needles`, named by `names` (one per needle); a needle shorter
// than 16 bytes is refused, since it would match by chance. addNeedle adds
// one while watching. stopWatching stops and gives each finding as "<name>
// in a freed block of N bytes (operator delete | libcrypto)", one per block
// and needle.
void watchFreedBlocks();
void addNeedle(std::string_view name, std::span<const uint8_t> needle);
std::vector<std::string> stopWatching();

// holds tells whether `haystack` holds `needle` anywhere.
bool holds(std::span<const uint8_t> haystack, std::span<const uint8_t> needle) noexcept;

}  // namespace vorn::test::memory
