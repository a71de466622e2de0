// What the fuzz targets and the seed generator share: the fixed keys every
// target builds its sessions from, the reader that decodes a fuzz input, the
// encoding of the stateful target's steps, and the way a broken rule stops
// the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.hpp"
#include "common/native_error.hpp"
#include "registry/session.hpp"
#include "setup/construction.hpp"
#include "support/bytes.hpp"
#include "support/operations.hpp"

namespace vorn::fuzz {

using test::Bytes;
using test::decryptTransport;
using test::encryptTransport;
using test::handshakeHash;
using test::readHandshake;
using test::toKey;
using test::writeHandshake;

// violated reports a broken rule and aborts, so that libFuzzer keeps the
// input that led here.
[[noreturn]] void violated(const std::string& what);

// requireSystemText aborts unless `error` carries one of the system's texts.
void requireSystemText(const NativeError& error, std::string_view operation);

// requireOneOf aborts unless `error` carries one of `allowed`.
void requireOneOf(const NativeError& error, std::initializer_list<std::string_view> allowed, std::string_view step);

// requireText aborts unless `result` failed with exactly `text`.
template <class T>
void requireText(const NativeResult<T>& result, std::string_view text, std::string_view operation) {
    if (result) violated(std::string(operation) + " succeeded; expected \"" + std::string(text) + "\"");
    if (result.error().message != text) {
        violated(std::string(operation) + " failed with \"" + result.error().message + "\"; expected \"" +
                 std::string(text) + "\"");
    }
}

// FixedKeys: the static key pairs of both sides and the fixed ephemeral keys
// with which the targets build reproducible sessions.
struct FixedKeys {
    Bytes initiatorPrivate, initiatorPublic;
    Bytes responderPrivate, responderPublic;
    Bytes initiatorEphemeral, responderEphemeral;
};
const FixedKeys& fixedKeys();

enum class Protocol : uint8_t { KK, NK };
inline constexpr Protocol PROTOCOLS[] = {Protocol::KK, Protocol::NK};
const char* nameOf(Protocol protocol);

// fixedInitiator / fixedResponder build a session from the fixed keys, with
// the fixed ephemeral key when `fixedEphemeral`; a failure aborts.
NoiseSession fixedInitiator(Protocol protocol, bool fixedEphemeral = true);
NoiseSession fixedResponder(Protocol protocol, bool fixedEphemeral = true);

// mustStep unwraps a step on a session the target drives itself; a failure
// is a broken rule.
Bytes mustStep(NativeResult<Bytes> result, std::string_view step);

// GenuinePair: a fixed-key pair in transport mode, with the two handshake
// messages that took it there.
struct GenuinePair {
    NoiseSession initiator;
    NoiseSession responder;
    Bytes message1;
    Bytes message2;
};
GenuinePair genuinePair(Protocol protocol, std::span<const uint8_t> payload1 = {},
                        std::span<const uint8_t> payload2 = {});

// Observation: everything of a session record the rules speak about. A
// failed step must leave it as it was, except where a rule says otherwise.
struct Observation {
    std::size_t variant = 0;  // the index in SessionState: Handshake, Transport, Closed
    std::optional<Bytes32> hash;
    // Handshake only.
    bool myTurn = false;
    bool finished = false;
    Bytes32 runningHash{};
    // Transport only.
    uint64_t sendingNonce = 0;
    uint64_t receivingNonce = 0;

    bool operator==(const Observation&) const = default;
};
inline constexpr std::size_t HANDSHAKE = 0, TRANSPORT = 1, CLOSED = 2;

Observation observe(NoiseSession& session);
std::string describe(const Observation& o);

// requireStateTable aborts unless the record is in a state the session
// table allows: a hash exactly in Transport, and no finished handshake left
// unswitched.
void requireStateTable(const Observation& o, std::string_view where);

// requireUnchanged aborts unless a failed step left the record as it was.
void requireUnchanged(const Observation& before, const Observation& after, std::string_view step);

// requireHandshakeReadFailure aborts unless `error` is what a read of a
// message of `size` bytes may fail with on a session whose turn is to read:
// the length limit, "input error" exactly when the ephemeral key is cut
// short, otherwise a refused DH or a payload that does not authenticate.
void requireHandshakeReadFailure(const NativeError& error, std::size_t size, std::string_view step);

// requireDecryptFailure does the same for a transport decryption whose
// receiving nonce is `nonce`.
void requireDecryptFailure(const NativeError& error, std::size_t size, uint64_t nonce, std::string_view step);

// ByteReader hands out a fuzz input from the front; once it is used up, every
// byte reads as zero and every span as empty.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
    bool empty() const noexcept { return data_.empty(); }
    uint8_t byte() noexcept;
    uint16_t u16() noexcept;
    std::span<const uint8_t> take(std::size_t n) noexcept;
    Bytes bytes(std::size_t n) { auto s = take(n); return Bytes(s.begin(), s.end()); }

private:
    std::span<const uint8_t> data_;
};

// The stateful target reads a sequence of steps. Each step is one operation
// byte (taken modulo the number of operations) and its argument bytes, as
// decoded by session_ops_fuzz.cpp; ScriptWriter produces the same encoding
// for the seed corpus, so the two must change together.
namespace ops {
enum Code : uint8_t {
    Create,        // flags, remote choice [, key bytes]
    Write,         // slot | size << 2 [, content bytes]
    Read,          // slot | source << 2 | mode << 4 [, mode arguments]
    Hash,          // slot
    Encrypt,       // slot | size << 2 [, content bytes]
    Decrypt,       // slot | source << 2 | mode << 4, index [, mode arguments]
    RekeyOutgoing, // slot
    RekeyIncoming, // slot
    Close,         // slot
    DeadHandle,    // which handle | which operation << 2
    AgeNonce,      // slot | outgoing << 2 | distance << 3
    Count
};
inline constexpr std::size_t SLOTS = 4;

// Flags of Create.
inline constexpr uint8_t CREATE_NK = 1 << 2;
inline constexpr uint8_t CREATE_RESPONDER = 1 << 3;
inline constexpr uint8_t EPHEMERAL_SHIFT = 4;  // 0 none, 1 fixed, 2 from input, 3 wrong length
inline constexpr uint8_t KEYS_SHIFT = 6;       // 0 fixed, 1 input private, 2 input pair, 3 wrong lengths
// Remote choices of Create.
enum Remote : uint8_t { RemotePeer, RemoteLowOrder, RemoteInput, RemoteOwn };
// Modes of Read and Decrypt.
enum Mode : uint8_t { Genuine, FlipBit, Truncate, Raw };
// Size selectors of Write and Encrypt: below SIZE_LIMIT the value is the
// size; then the largest accepted, one more, and a size of two bytes.
inline constexpr uint8_t SIZE_LIMIT = 61;
inline constexpr uint8_t SIZE_LARGEST = 61;
inline constexpr uint8_t SIZE_TOO_LARGE = 62;
inline constexpr uint8_t SIZE_U16 = 63;
}  // namespace ops

class ScriptWriter {
public:
    ScriptWriter& create(uint8_t slot, Protocol protocol, bool initiator, uint8_t ephemeralMode = 1);
    // write and encrypt take sizes below ops::SIZE_LIMIT, and append that
    // many content bytes.
    ScriptWriter& write(uint8_t slot, uint8_t size);
    // createFromKeys builds from key bytes carried in the script: the
    // private key (its public key derived), the remote public key and the
    // fixed ephemeral key, each 32 bytes; keys the role does not take are
    // read and ignored.
    ScriptWriter& createFromKeys(uint8_t slot, Protocol protocol, bool initiator, std::span<const uint8_t> priv,
                                 std::span<const uint8_t> remote, std::span<const uint8_t> ephemeral);
    ScriptWriter& read(uint8_t slot, uint8_t source);
    ScriptWriter& hash(uint8_t slot);
    ScriptWriter& encrypt(uint8_t slot, uint8_t size);
    // decrypt presents the index-th kept message of `source` (oldest first).
    ScriptWriter& decrypt(uint8_t slot, uint8_t source, uint8_t index);
    ScriptWriter& rekey(uint8_t slot, bool outgoing);
    ScriptWriter& close(uint8_t slot);
    ScriptWriter& raw(std::initializer_list<uint8_t> bytes);
    const Bytes& bytes() const noexcept { return script_; }

private:
    ScriptWriter& content(uint8_t size);
    Bytes script_;
};

}  // namespace vorn::fuzz
