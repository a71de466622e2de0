// The four operations that take one byte string and give one, each with all
// that a caller must know to hand it its argument and take its result, and
// ArrayCall, the buffers of one call, so that one call reads in one place
// from the argument's copy to the engine and back.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/fatal.hpp"
#include "common/byte_buffer.hpp"
#include "common/native_error.hpp"
#include "common/texts.hpp"
#include "operations/operations.hpp"

namespace vorn {

// InPlace, as an operation's Output: the result is written into the
// argument's own buffer, which is sized for the larger of the two. Sealing in
// place overwrites the plaintext with the message, and opening in place the
// message with the plaintext: one buffer, and no copy between the engine and
// the result.
struct InPlace {};

// Each operation gives:
// - LABEL, the argument's name ("Null pointer in <LABEL>");
// - GROWTH: a successful call's result is this many bytes longer than its
//   argument (shorter when negative); an argument it would make negative is
//   refused whatever the session;
// - Argument, the type of the buffer the argument is copied into, and
//   Output, either InPlace or the type of the buffer the result is written
//   into, exactly as long as the result. Which of them wipes itself is the
//   operation's call: whatever holds a payload or plaintext is secret.
// - REFUSED_ROOM, for an operation with an Output of its own: the room it
//   gets for an argument that it refuses whatever the session, where the
//   refusal may come only once the engine has begun to write;
// - run, the operation, whose ARGUMENT_LIMIT is the call's LIMIT: an
//   argument longer than that is refused on its length alone, so its bytes
//   are never needed.
struct WriteHandshake {
    static constexpr std::string_view LABEL = ArgLabel::PAYLOAD;
    static constexpr std::ptrdiff_t GROWTH = HANDSHAKE_OVERHEAD;
    using Argument = SecretBuffer;
    using Output = PublicBuffer;
    // The engine refuses an over-limit payload only after the message's keys
    // and key agreements, when it finds that the message would not fit into
    // the most a message may be: so it gets that room. The buffer is never
    // zero-filled, and the engine writes only the ephemeral key into it.
    static constexpr std::size_t REFUSED_ROOM = noise::MAX_MESSAGE;
    static constexpr auto run = writeHandshake;
};

struct ReadHandshake {
    static constexpr std::string_view LABEL = ArgLabel::HANDSHAKE_MESSAGE;
    static constexpr std::ptrdiff_t GROWTH = -static_cast<std::ptrdiff_t>(HANDSHAKE_OVERHEAD);
    using Argument = PublicBuffer;
    using Output = SecretBuffer;
    // A message too short to carry a tag fails before a payload is written,
    // one too long before anything is read.
    static constexpr std::size_t REFUSED_ROOM = 0;
    static constexpr auto run = readHandshake;
};

struct Encrypt {
    static constexpr std::string_view LABEL = ArgLabel::PLAINTEXT;
    static constexpr std::ptrdiff_t GROWTH = noise::TAGLEN;
    using Argument = SecretBuffer;
    using Output = InPlace;
    static constexpr auto run = encryptTransport;
};

struct Decrypt {
    static constexpr std::string_view LABEL = ArgLabel::CIPHERTEXT;
    static constexpr std::ptrdiff_t GROWTH = -static_cast<std::ptrdiff_t>(noise::TAGLEN);
    using Argument = SecretBuffer;
    using Output = InPlace;
    static constexpr auto run = decryptTransport;
};

// The longest argument any operation accepts.
inline constexpr std::size_t MAX_ARGUMENT = noise::MAX_MESSAGE;

// overLimitArgument stands for an argument longer than its operation's
// `limit` (at most MAX_ARGUMENT): limit + 1 shared zero bytes, never
// written. The operation refuses it on its length exactly where and how it
// refuses the real one, and reads none of its bytes.
std::span<const uint8_t> overLimitArgument(std::size_t limit) noexcept;

// ArrayCall: one call of Op. It is made, with its buffers, before the session
// is looked up, so that the argument is copied in and the result out with no
// lock held; run() then works in those buffers under the lock, and nothing is
// moved or copied between the engine and them. Every length is worked out
// once, here: run() only hands the operation what was prepared.
template <class Op>
class ArrayCall {
public:
    // ArrayCall sizes the call for an argument of `length` bytes. One longer
    // than LIMIT gets no buffer of its own. The buffers are made where
    // they stay: none is moved into place, and none is zero-filled, since the
    // argument is copied over all of its buffer and the engine writes every
    // byte of the result it gives.
    explicit ArrayCall(std::size_t length)
        : result_(resultLength(length)),
          argument_(Argument::forOverwrite(argumentCapacity(length, result_))),
          output_(output(result_)),
          operand_(length > LIMIT ? overLimitArgument(LIMIT) : argument_.span().first(length)),
          out_(outSpan()) {}
    ArrayCall(const ArrayCall&) = delete;
    ArrayCall& operator=(const ArrayCall&) = delete;

    // argument is where the caller copies the argument's bytes; empty for
    // one over the limit.
    std::span<uint8_t> argument() noexcept {
        return argument_.span().first(std::min(operand_.size(), argument_.size()));
    }

    // resultLength gives the length of the result of a successful run(), or
    // nothing when run() refuses this argument whatever the session.
    std::optional<std::size_t> resultLength() const noexcept { return result_; }

    // run runs Op on `session` and gives the result's bytes, which live as
    // long as this call, or Op's failure. An argument that resultLength()
    // says is refused gets an empty or over-limit operand, which Op refuses
    // as it refuses the real one.
    NativeResult<std::span<const uint8_t>> run(NoiseSession& session) {
        auto written = Op::run(session, operand_, out_);
        if (!written) [[unlikely]] return Failure{std::move(written).error()};
        return std::span<const uint8_t>(out_.first(*written));
    }

private:
    static constexpr std::size_t LIMIT = ARGUMENT_LIMIT<Op::run>;
    using Argument = typename Op::Argument;
    using Output = typename Op::Output;
    static constexpr bool IN_PLACE = std::is_same_v<Output, InPlace>;

    static std::optional<std::size_t> resultLength(std::size_t length) noexcept {
        // The limit first: with a 32-bit ptrdiff_t, the length of the largest
        // Java array plus a growth would overflow.
        if (length > LIMIT) return std::nullopt;
        const auto result = static_cast<std::ptrdiff_t>(length) + Op::GROWTH;
        if (result < 0) return std::nullopt;
        return static_cast<std::size_t>(result);
    }

    // argumentCapacity: in place, room for the larger of argument and result.
    static std::size_t argumentCapacity(std::size_t length, std::optional<std::size_t> result) noexcept {
        if (length > LIMIT) return 0;
        if constexpr (IN_PLACE) return std::max(length, result.value_or(0));
        return length;
    }

    static Output output(std::optional<std::size_t> result) {
        if constexpr (IN_PLACE) return InPlace{};
        else return Output::forOverwrite(result.value_or(Op::REFUSED_ROOM));
    }

    std::span<uint8_t> outSpan() noexcept {
        if constexpr (IN_PLACE) return argument_.span().first(result_.value_or(0));
        else return output_.span();
    }

    const std::optional<std::size_t> result_;
    Argument argument_;
    [[no_unique_address]] Output output_;
    const std::span<const uint8_t> operand_;
    const std::span<uint8_t> out_;
};

}  // namespace vorn
