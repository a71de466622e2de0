// Bytes as the C++ tests and the fuzz targets handle them: hex, conversions
// from the library's buffers and keys, and the one way a result is turned
// into the text a test compares.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "common/byte_buffer.hpp"
#include "common/native_error.hpp"
#include "noise/error.hpp"
#include "noise/primitives.hpp"

namespace vorn::test {

using Bytes = std::vector<uint8_t>;

// fromHex decodes lowercase or uppercase hex; the tests only feed it literals
// and vector fields, so a malformed string is a broken test, not an input.
inline Bytes fromHex(std::string_view hex) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        return static_cast<uint8_t>(c - 'A' + 10);
    };
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

inline std::string toHex(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

inline Bytes asBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes toBytes(std::span<const uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

template <Secrecy S>
Bytes bytesOf(const ByteBuffer<S>& buffer) {
    return toBytes(buffer.span());
}

// toKey takes the first 32 bytes, zero-padding a shorter input.
inline Bytes32 toKey(std::span<const uint8_t> bytes) {
    Bytes32 key{};
    for (std::size_t i = 0; i < key.size() && i < bytes.size(); ++i) key[i] = bytes[i];
    return key;
}

// publicKeyOf gives the X25519 public key of the private key `priv` (its
// first 32 bytes, as toKey takes them).
inline Bytes publicKeyOf(std::span<const uint8_t> priv) { return toBytes(noise::x25519PublicKey(toKey(priv))); }

inline std::string messageOf(const noise::Error& error) { return error.text(); }
inline std::string messageOf(const NativeError& error) { return error.message; }

// failureText gives the failure's text of an engine or a session result, and
// "success" otherwise, so that one EXPECT_EQ shows both what was expected and
// what came.
template <class T, class E>
std::string failureText(const Expected<T, E>& result) {
    return result.ok() ? std::string("success") : messageOf(result.error());
}

// must unwraps a result the test cannot go on without; a failure ends the
// test (gtest reports the exception) with the failure's text.
template <class T, class E>
T must(Expected<T, E> result, std::string_view what) {
    if (!result.ok()) throw std::runtime_error(std::string(what) + ": " + messageOf(result.error()));
    return std::move(result).value();
}

}  // namespace vorn::test
