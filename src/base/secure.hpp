// Helpers for secret bytes: wiping that the optimiser keeps, comparison whose
// timing does not depend on the contents, and a fixed-size holder that wipes
// itself on every path out of its scope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vorn {

using Bytes32 = std::array<uint8_t, 32>;

// secureWipe overwrites every byte of `bytes` with zero; the writes survive
// optimisation even when the memory is released right afterwards. Inline,
// so that a wipe costs its stores and no call.
inline void secureWipe(std::span<uint8_t> bytes) noexcept {
    if (bytes.empty()) return;
    std::memset(bytes.data(), 0, bytes.size());
    // The empty statement claims to read the memory through the pointer, so
    // the compiler must keep the stores even when the memory is freed next.
    // (OPENSSL_cleanse does the same job a byte at a time, which costs a
    // large message several microseconds.)
    __asm__ __volatile__("" : : "r"(bytes.data()) : "memory");
}

// ctEqual returns whether `a` and `b` hold the same bytes. Different lengths
// give false at once; equal lengths are compared over their whole length with
// no branch or index that depends on the contents.
bool ctEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept;

// Secret<N> holds N secret bytes. It cannot be copied (copies of key material
// would escape the wipe) and wipes itself when destroyed; a move leaves the
// source wiped.
template <std::size_t N>
class Secret {
public:
    Secret() noexcept { bytes_.fill(0); }
    explicit Secret(std::span<const uint8_t, N> from) noexcept { assign(from); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    void assign(std::span<const uint8_t, N> from) noexcept {
        for (std::size_t i = 0; i < N; ++i) bytes_[i] = from[i];
    }
    void wipe() noexcept { secureWipe(bytes_); }

    std::span<uint8_t, N> span() noexcept { return bytes_; }
    std::span<const uint8_t, N> span() const noexcept { return bytes_; }
    uint8_t* data() noexcept { return bytes_.data(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return N; }

private:
    std::array<uint8_t, N> bytes_;
};

using SecretKey = Secret<32>;

}  // namespace vorn
