// The stateful target: up to four sessions in the registry, KK and NK, built
// from fixed keys or from key bytes of the input, driven through any sequence
// of operations the input spells (the encoding is in fuzz_support.hpp). Each
// session keeps the last handshake message it wrote and the transport
// messages it sealed, so that a step can hand a peer a genuine message, an
// altered one or raw bytes, and deep states are reached. After every step:
// the failure text is the one the step's rules give (a model of each
// session's state predicts it), the session table holds, a failed step left
// its session as it was, and no other session moved. Every session is
// closed at the end of an input, so LeakSanitizer sees what a step leaked.
#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <optional>

#include "fuzz_support.hpp"
#include "noise/cipher_state.hpp"
#include "noise/primitives.hpp"
#include "support/operations.hpp"
#include "registry/registry.hpp"
#include "setup/guarded_x25519.hpp"
#include "support/texts.hpp"

using namespace vorn;
using namespace vorn::fuzz;
using namespace vorn::test;

namespace {

// Bounds the work of one input: after 64 steps the remaining bytes are left unread, however long
// the input is.
constexpr std::size_t MAX_STEPS = 64;
constexpr std::size_t OUTBOX_SIZE = 8;
// A ciphertext is its plaintext plus the 16-byte tag, so this is the longest plaintext whose
// ciphertext still fits one Noise message: 65535 - 16 = 65519 bytes.
constexpr std::size_t LARGEST_PLAINTEXT = noise::MAX_MESSAGE - noise::TAGLEN;

// The plaintext is kept beside its ciphertext so that a later Decrypt step can check what came
// out, not just that something did.
struct Sealed {
    Bytes ciphertext;
    Bytes plaintext;
};

// Closing a slot only clears `live`. The handle, the last handshake message and the outbox stay,
// so later steps can try the closed handle and still present its old messages to a peer. A
// successful Create replaces the whole record.
struct Slot {
    SessionHandle handle = 0;  // 0 until something is created here
    bool live = false;
    bool initiator = true;
    Bytes lastHandshake;                     // the last handshake message this session wrote
    std::optional<Bytes32> hashAfter; // its hash right after writing it, if that finished
    std::deque<Sealed> outbox;               // the transport messages it sealed, newest last
};

// The message a Read or Decrypt step presents, and where it came from.
struct Presented {
    Bytes bytes;
    // Points into the source slot, so it is valid only while that slot's record and outbox are
    // left alone, which holds for the length of a Read or Decrypt step. Raw bytes have no
    // original, and neither has a Decrypt from an empty outbox.
    const Bytes* original = nullptr;  // the genuine message it was made from, if any
};

// What the driver sees of each slot's session; nothing where none is stored.
using Seen = std::array<std::optional<Observation>, ops::SLOTS>;

// Runs the input against the real registry and keeps beside it just enough to predict each result.
// Most steps share one order: decode the arguments, run the operation, require the invalid-handle
// text if the slot had no session before, and only then claim the slot through touched_ and
// compare with the earlier observation. Arguments are decoded before the outcome is looked at, so
// the meaning of the bytes that follow does not depend on whether the operation succeeded.
class Driver {
public:
    explicit Driver(std::span<const uint8_t> input) : in_(input) {}
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver() {
        // Goes through every handle issued, including those closed or replaced on the way, so
        // removing a handle a second time has to be harmless.
        for (SessionHandle h : created_) removeSession(h);
    }

    void run() {
        // Input that runs out in the middle of a step does not cut it short: the reader supplies
        // zeros and empty spans for the rest, and the loop ends before the next step.
        for (std::size_t n = 0; n < MAX_STEPS && !in_.empty(); ++n) step();
    }

private:
    std::optional<Observation> look(SessionHandle handle) {
        // The callback cannot fail, so an error here can come only from the lookup itself, and the
        // one text accepted for that is the invalid-handle one. An empty result therefore means
        // the handle reaches no session.
        auto seen = withSession(handle, [](NoiseSession& s) -> NativeResult<Observation> { return observe(s); });
        if (seen) return seen.value();
        if (seen.error().message != INVALID_HANDLE) violated("looking up a handle failed with " + seen.error().message);
        return std::nullopt;
    }

    Seen lookAll() {
        Seen all;
        for (std::size_t i = 0; i < ops::SLOTS; ++i) {
            // A closed slot keeps its nonzero handle and is looked up too, so a session that came
            // back after its close would show up as a change.
            if (slots_[i].handle != 0) all[i] = look(slots_[i].handle);
        }
        return all;
    }

    void step() {
        // Count is 11, so an operation byte of 11 means Create again and 21 means AgeNonce.
        const auto code = static_cast<ops::Code>(in_.byte() % ops::Count);
        const auto before = lookAll();
        // SLOTS is one past the last index and stands for no slot. A step that leaves it so, such
        // as Hash, a rekey or a refused Create, is held to changing nothing observable in any
        // slot, its own included.
        touched_ = ops::SLOTS;  // the slot this step may change, if any
        switch (code) {
            case ops::Create: create(); break;
            case ops::Write: write(before); break;
            case ops::Read: read(before); break;
            case ops::Hash: hash(before); break;
            case ops::Encrypt: encryptStep(before); break;
            case ops::Decrypt: decryptStep(before); break;
            case ops::RekeyOutgoing: rekey(before, true); break;
            case ops::RekeyIncoming: rekey(before, false); break;
            case ops::Close: close(); break;
            case ops::DeadHandle: deadHandle(); break;
            case ops::AgeNonce: ageNonce(before); break;
            case ops::Count: break;
        }
        const auto after = lookAll();
        for (std::size_t i = 0; i < ops::SLOTS; ++i) {
            if (after[i]) requireStateTable(*after[i], "after a step");
            // The comparison is between optionals, so a session that appeared or vanished counts
            // as changed just like one whose nonce moved. Slots that have held nothing are
            // skipped.
            if (i != touched_ && slots_[i].handle != 0 && before[i] != after[i]) {
                violated("a step on one session changed another session");
            }
        }
    }

    // --- decoding helpers ---

    Bytes key32() {
        // A key cut short by the end of the input is padded with zeros to 32 bytes, so a length
        // error cannot come from here; wrong lengths are left to keyOfLength.
        Bytes key = in_.bytes(32);
        key.resize(32, 0);
        return key;
    }

    // Asks for 0 to 39 bytes, on both sides of the required 32. The length can also happen to be
    // right, which is why the expected failure is worked out from the key itself and not from the
    // mode.
    Bytes keyOfLength() { return in_.bytes(in_.byte() % 40); }

    // sized decodes a size selector of Write or Encrypt against the
    // largest size the operation accepts.
    std::size_t sized(uint8_t selector, std::size_t largest) {
        // The selector is the upper six bits of an argument byte, 0 to 63. For Write, 61 gives
        // 65487 bytes, 62 gives 65488, and 63 takes two more input bytes, which may name a size on
        // either side of the limit.
        if (selector < ops::SIZE_LIMIT) return selector;
        if (selector == ops::SIZE_LARGEST) return largest;
        if (selector == ops::SIZE_TOO_LARGE) return largest + 1;
        return in_.u16();
    }

    Bytes content(std::size_t size) {
        // At most 64 bytes come from the input, so a huge payload does not need a huge input. The
        // rest is filled with the low byte of the size: 65519 bytes are 64 from the input and then
        // the value 239. ScriptWriter's sizes stay below 61, so all of their content is carried in
        // the script.
        Bytes out = in_.bytes(std::min<std::size_t>(size, 64));
        out.resize(size, static_cast<uint8_t>(size));
        return out;
    }

    Presented present(uint8_t mode, const Bytes* genuine) {
        static const Bytes none;
        const Bytes& base = genuine ? *genuine : none;
        Presented p{base, genuine};
        switch (mode) {
            case ops::Genuine: break;
            case ops::FlipBit: {
                // The position and the bit are read even when there is nothing to flip, so an
                // empty message takes the same three bytes from the input. The modulo then wraps
                // the position: 300 in a 64-byte message changes byte 44.
                const uint16_t at = in_.u16();
                const uint8_t bit = in_.byte() % 8;
                if (!p.bytes.empty()) p.bytes[at % p.bytes.size()] ^= static_cast<uint8_t>(1u << bit);
                break;
            }
            // The new length runs from 0 to the full size, so a truncation may cut nothing.
            // Callers must therefore compare the bytes with the original instead of taking the
            // mode as proof of a change. The + 1 also keeps the modulus from being zero on an
            // empty message.
            case ops::Truncate: p.bytes.resize(in_.u16() % (p.bytes.size() + 1)); break;
            default: {
                const uint8_t length = in_.byte();
                p.original = nullptr;
                // Lengths 254 and 255 stand for 65535 and 65536 copies of one byte, the longest
                // message allowed and one byte more, so both sides of the length limit are reached
                // with a few input bytes.
                if (length >= 254) p.bytes = Bytes(length == 254 ? 65535 : 65536, in_.byte());
                else p.bytes = in_.bytes(length);
            }
        }
        return p;
    }

    // --- steps ---

    void create() {
        // The flags byte packs five choices. For example 0x1D is slot 1, NK, responder, the fixed
        // ephemeral key and the fixed static keys. The key bytes follow the remote choice in the
        // order private, public, remote, ephemeral, and are read even for a role that does not use
        // them; createFromKeys relies on that order.
        const uint8_t flags = in_.byte();
        const std::size_t slot = flags % ops::SLOTS;
        const Protocol protocol = (flags & ops::CREATE_NK) ? Protocol::NK : Protocol::KK;
        const bool initiator = !(flags & ops::CREATE_RESPONDER);
        const uint8_t ephemeralMode = (flags >> ops::EPHEMERAL_SHIFT) & 3;
        const uint8_t keysMode = (flags >> ops::KEYS_SHIFT) & 3;
        const uint8_t remoteChoice = in_.byte() % 4;
        const auto& k = fixedKeys();

        Bytes priv = initiator ? k.initiatorPrivate : k.responderPrivate;
        Bytes pub = initiator ? k.initiatorPublic : k.responderPublic;
        if (keysMode == 1 || keysMode == 2) {
            priv = key32();
            // Mode 2 reads the public key independently of the private one, so it will nearly
            // always end in the key mismatch failure, while mode 1 derives it and gets past that
            // check.
            pub = keysMode == 2 ? key32() : publicKeyOf(priv);
        } else if (keysMode == 3) {
            priv = keyOfLength();
            pub = keyOfLength();
        }
        Bytes remote = initiator ? k.responderPublic : k.initiatorPublic;
        if (remoteChoice == ops::RemoteLowOrder) {
            // A low-order remote key has the right length and creation is expected to accept it.
            // It shows up later, as a refused DH in the handshake.
            const auto& row = LOW_ORDER_POINTS[in_.byte() % LOW_ORDER_POINTS.size()];
            remote.assign(row.begin(), row.end());
        } else if (remoteChoice == ops::RemoteInput) {
            remote = keysMode == 3 ? keyOfLength() : key32();
        } else if (remoteChoice == ops::RemoteOwn) {
            remote = pub;
        }
        std::optional<Bytes> ephemeral;
        if (ephemeralMode == 1) ephemeral = initiator ? k.initiatorEphemeral : k.responderEphemeral;
        if (ephemeralMode == 2) ephemeral = key32();
        if (ephemeralMode == 3) ephemeral = keyOfLength();
        const OptionalKey e = ephemeral ? OptionalKey(*ephemeral) : std::nullopt;

        auto built = protocol == Protocol::KK
                         ? (initiator ? createKkInitiator(priv, pub, remote, e) : createKkResponder(priv, pub, remote, e))
                         : (initiator ? createNkInitiator(remote, e) : createNkResponder(priv, pub, e));
        const auto expected = expectedCreationFailure(protocol, initiator, priv, pub, remote, ephemeral);
        // Returns before the slot is claimed, so a refused creation must also leave the session
        // already stored there as it was.
        if (expected) return requireText(built, *expected, "creation");
        if (!built) violated("creation with acceptable keys failed: " + built.error().message);

        touched_ = slot;
        Slot& s = slots_[slot];
        // The old session is removed only once its replacement has been built. Its handle stays in
        // created_, where the next check still compares against it.
        if (s.live) removeSession(s.handle);
        const SessionHandle handle = insertSession(std::move(built).value());
        // Handles may not be reused even after a close. Otherwise a stale handle kept by a slot
        // could reach somebody else's session, and the closed-handle expectations would no longer
        // hold.
        if (std::find(created_.begin(), created_.end(), handle) != created_.end()) {
            violated("a new session got a handle already issued");
        }
        created_.push_back(handle);
        s = Slot{handle, true, initiator, {}, std::nullopt, {}};
        const auto seen = look(handle);
        if (!seen || seen->variant != HANDSHAKE || seen->myTurn != initiator || seen->hash) {
            violated("a new session is not in its handshake, its first turn, without a hash");
        }
    }

    // expectedCreationFailure walks the creation checks in their fixed order.
    static std::optional<std::string_view> expectedCreationFailure(Protocol protocol, bool initiator, const Bytes& priv,
                                                                   const Bytes& pub, const Bytes& remote,
                                                                   const std::optional<Bytes>& ephemeral) {
        // The NK initiator has no static key and the NK responder is given no remote key, so
        // whatever was decoded for those is not judged.
        const bool hasStatic = protocol == Protocol::KK || !initiator;
        const bool hasRemote = protocol == Protocol::KK || initiator;
        if (hasStatic) {
            // The order decides the text when several keys are wrong: a 31-byte private key
            // together with a 33-byte public key must give the private-length text. The mismatch
            // check comes last because it needs both lengths to be right.
            if (priv.size() != 32) return LOCAL_PRIVATE_LENGTH;
            if (pub.size() != 32) return LOCAL_PUBLIC_LENGTH;
            if (publicKeyOf(priv) != pub) return KEY_MISMATCH;
        }
        if (hasRemote && remote.size() != 32) {
            return initiator ? RESPONDER_PUBLIC_LENGTH : INITIATOR_PUBLIC_LENGTH;
        }
        if (ephemeral && ephemeral->size() != 32) {
            return initiator ? INITIATOR_EPHEMERAL_LENGTH : RESPONDER_EPHEMERAL_LENGTH;
        }
        return std::nullopt;
    }

    // handshakeStateFailure / transportStateFailure give the text the state
    // checks must give on a record seen as `o`, or nothing when the
    // operation reaches the engine.
    static std::optional<std::string_view> handshakeStateFailure(const Observation& o, bool writing) {
        if (o.variant == TRANSPORT) return ALREADY_COMPLETE;
        if (o.variant == CLOSED) return SESSION_CLOSED;
        // One comparison covers both directions: writing needs the turn to be ours, reading needs
        // it to be the peer's.
        if (o.myTurn != writing) {
            return writing ? WRITE_OUT_OF_TURN : READ_OUT_OF_TURN;
        }
        return std::nullopt;
    }

    static std::optional<std::string_view> transportStateFailure(const Observation& o) {
        if (o.variant == HANDSHAKE) return NOT_COMPLETE;
        if (o.variant == CLOSED) return SESSION_CLOSED;
        return std::nullopt;
    }

    template <class T>
    static void requireInvalid(const NativeResult<T>& result, std::string_view step) {
        requireText(result, INVALID_HANDLE, step);
    }

    void write(const Seen& before) {
        const uint8_t arg = in_.byte();
        const std::size_t slot = arg % ops::SLOTS;
        // The payload is decoded before the slot is examined, so a Write to an empty slot takes as
        // many input bytes as one to a live session.
        const Bytes payload = content(sized(arg >> 2, LARGEST_HANDSHAKE_PAYLOAD));
        Slot& s = slots_[slot];
        auto message = withSession(s.handle, [&](NoiseSession& n) { return writeHandshake(n, payload); });
        if (!before[slot]) return requireInvalid(message, "writeHandshake");
        touched_ = slot;
        const Observation& pre = *before[slot];
        // For a write the state is judged before the size: an oversized payload out of turn gives
        // the turn text. Read, Encrypt and Decrypt judge the size first.
        if (auto text = handshakeStateFailure(pre, true)) return requireText(message, *text, "writeHandshake");
        const auto post = look(s.handle);
        if (!message) {
            // An oversized payload has no text of its own here. A DH error is allowed as well,
            // since a refused remote key can stop the write before the payload is reached. With a
            // payload that fits, input error is no longer acceptable.
            if (payload.size() > LARGEST_HANDSHAKE_PAYLOAD) {
                requireOneOf(message.error(), {INPUT_ERROR, DH_ERROR}, "writeHandshake");
            } else {
                requireOneOf(message.error(), {DH_ERROR, RNG_ERROR}, "writeHandshake");
            }
            return requireUnchanged(pre, *post, "writeHandshake");
        }
        if (payload.size() > LARGEST_HANDSHAKE_PAYLOAD) violated("writeHandshake accepted a payload over 65487 bytes");
        if (message->size() != payload.size() + test::HANDSHAKE_OVERHEAD) {
            violated("a handshake message is not payload + 48 bytes");
        }
        // The initiator writes message 1 and stays in its handshake; the
        // responder writes message 2 and switches.
        const std::size_t want = s.initiator ? HANDSHAKE : TRANSPORT;
        if (post->variant != want || (want == HANDSHAKE && post->myTurn)) {
            violated("after a successful write the session is " + describe(*post));
        }
        // Only a successful write replaces the stored message, so after a failure peers can still
        // be given the earlier one. The hash is empty for an initiator, which is still in its
        // handshake, and set for a responder, which has just finished.
        s.lastHandshake = *message;
        s.hashAfter = post->hash;
    }

    void read(const Seen& before) {
        const uint8_t arg = in_.byte();
        const std::size_t slot = arg % ops::SLOTS;
        const Slot& source = slots_[(arg >> 2) % ops::SLOTS];
        // The source may be the reading slot itself, which reflects its own message back. A source
        // that has written nothing supplies an empty message.
        const Presented message = present((arg >> 4) & 3, &source.lastHandshake);
        const std::optional<Bytes32> sourceHash = source.hashAfter;
        Slot& s = slots_[slot];
        auto payload = withSession(s.handle, [&](NoiseSession& n) { return readHandshake(n, message.bytes); });
        if (!before[slot]) return requireInvalid(payload, "readHandshake");
        touched_ = slot;
        const Observation& pre = *before[slot];
        // The length limit comes before the state checks, so 65536 bytes give the length text even
        // on a session already in transport.
        if (message.bytes.size() > noise::MAX_MESSAGE) {
            return requireText(payload, MESSAGE_TOO_LONG, "readHandshake");
        }
        if (auto text = handshakeStateFailure(pre, false)) return requireText(payload, *text, "readHandshake");
        const auto post = look(s.handle);
        if (!payload) {
            requireHandshakeReadFailure(payload.error(), message.bytes.size(), "readHandshake");
            return requireUnchanged(pre, *post, "readHandshake");
        }
        // Any altered byte must be refused, even the top bit of the ephemeral key that X25519
        // ignores, because Noise hashes the key bytes as sent into the handshake. Comparing
        // contents lets through a truncation that removed nothing.
        if (message.original && message.bytes != *message.original) {
            violated("readHandshake accepted an altered handshake message");
        }
        if (payload->size() + test::HANDSHAKE_OVERHEAD != message.bytes.size()) {
            violated("a handshake payload is not message - 48 bytes");
        }
        const std::size_t want = s.initiator ? TRANSPORT : HANDSHAKE;
        if (post->variant != want || (want == HANDSHAKE && !post->myTurn)) {
            violated("after a successful read the session is " + describe(*post));
        }
        // Only an initiator finishes by reading, and only a source that finished by writing has a
        // hash to compare with. Raw bytes are left out because they are not tied to the source's
        // session.
        if (want == TRANSPORT && message.original && sourceHash && post->hash != sourceHash) {
            violated("the two sides of a completed handshake captured different hashes");
        }
    }

    void hash(const Seen& before) {
        const std::size_t slot = in_.byte() % ops::SLOTS;
        auto got = withSession(slots_[slot].handle, [](NoiseSession& n) { return handshakeHash(n); });
        if (!before[slot]) return requireInvalid(got, "handshakeHash");
        const Observation& pre = *before[slot];
        // Asking too early is the only failure expected of a stored session, and the observed hash
        // decides it. The step does not claim its slot, so reading the hash must not change the
        // session either.
        if (!pre.hash) return requireText(got, NOT_COMPLETE, "handshakeHash");
        if (!got) violated("handshakeHash failed on a session with a hash: " + got.error().message);
        if (!std::equal(pre.hash->begin(), pre.hash->end(), got->data(), got->data() + got->size())) {
            violated("handshakeHash gave other bytes than the captured 32");
        }
    }

    void encryptStep(const Seen& before) {
        const uint8_t arg = in_.byte();
        const std::size_t slot = arg % ops::SLOTS;
        const Bytes plaintext = content(sized(arg >> 2, LARGEST_PLAINTEXT));
        Slot& s = slots_[slot];
        auto sealed = withSession(s.handle, [&](NoiseSession& n) { return encryptTransport(n, plaintext); });
        if (!before[slot]) return requireInvalid(sealed, "encrypt");
        touched_ = slot;
        const Observation& pre = *before[slot];
        // Length before state: an oversized plaintext gives the length text even while the
        // handshake is still running.
        if (plaintext.size() > LARGEST_PLAINTEXT) return requireText(sealed, PLAINTEXT_TOO_LONG, "encrypt");
        if (auto text = transportStateFailure(pre)) return requireText(sealed, *text, "encrypt");
        const auto post = look(s.handle);
        // The last nonce value is reserved and must not be used to seal. The refusal has to leave
        // the nonce where it is, so that it cannot wrap to zero and repeat under the same key.
        if (pre.sendingNonce == noise::CipherState::MAX_NONCE) {
            requireText(sealed, STATE_EXHAUSTED, "encrypt");
            return requireUnchanged(pre, *post, "encrypt");
        }
        if (!sealed) violated("encrypt failed in transport: " + sealed.error().message);
        if (sealed->size() != plaintext.size() + 16) violated("a ciphertext is not plaintext + 16 bytes");
        // The expected record is the earlier one with a single field advanced, so comparing whole
        // observations also catches a change to the hash or to the other direction's nonce.
        Observation moved = pre;
        ++moved.sendingNonce;
        if (*post != moved) violated("encrypt must move the sending nonce by one and nothing else");
        s.outbox.push_back({*sealed, plaintext});
        // Once a ninth message is stored the oldest goes, so index 0 then names the second one
        // sealed.
        if (s.outbox.size() > OUTBOX_SIZE) s.outbox.pop_front();
    }

    void decryptStep(const Seen& before) {
        const uint8_t arg = in_.byte();
        const std::size_t slot = arg % ops::SLOTS;
        const Slot& source = slots_[(arg >> 2) % ops::SLOTS];
        const uint8_t which = in_.byte();
        // The index wraps over what is kept: with three messages, 7 selects the second. The index
        // byte is read even when the outbox is empty, and the message is then built from no bytes.
        const Sealed* entry = source.outbox.empty() ? nullptr : &source.outbox[which % source.outbox.size()];
        const Presented message = present((arg >> 4) & 3, entry ? &entry->ciphertext : nullptr);
        const Bytes expectedPlaintext = entry ? entry->plaintext : Bytes{};
        Slot& s = slots_[slot];
        auto opened = withSession(s.handle, [&](NoiseSession& n) { return decryptTransport(n, message.bytes); });
        if (!before[slot]) return requireInvalid(opened, "decrypt");
        touched_ = slot;
        const Observation& pre = *before[slot];
        if (message.bytes.size() > noise::MAX_MESSAGE) {
            return requireText(opened, CIPHERTEXT_TOO_LONG, "decrypt");
        }
        if (auto text = transportStateFailure(pre)) return requireText(opened, *text, "decrypt");
        const auto post = look(s.handle);
        if (!opened) {
            // A failure is not a broken rule in itself: a genuine message may be a replay, out of
            // order, from another session or from the other side of a rekey. The nonce is passed
            // because an exhausted receiver has its own rule for the text.
            requireDecryptFailure(opened.error(), message.bytes.size(), pre.receivingNonce, "decrypt");
            return requireUnchanged(pre, *post, "decrypt");
        }
        // Acceptance is where the strict rule applies: the bytes must be exactly those sealed, and
        // the result must be the plaintext recorded with them.
        if (message.original && (message.bytes != *message.original || *opened != expectedPlaintext)) {
            violated("decrypt accepted an altered ciphertext or gave another plaintext");
        }
        if (opened->size() + 16 != message.bytes.size()) violated("a plaintext is not ciphertext - 16 bytes");
        Observation moved = pre;
        ++moved.receivingNonce;
        if (*post != moved) violated("decrypt must move the receiving nonce by one and nothing else");
    }

    void rekey(const Seen& before, bool outgoing) {
        const std::size_t slot = in_.byte() % ops::SLOTS;
        const char* name = outgoing ? "rekeyOutgoing" : "rekeyIncoming";
        auto done = withSession(slots_[slot].handle,
                                [&](NoiseSession& n) { return outgoing ? rekeyOutgoing(n) : rekeyIncoming(n); });
        if (!before[slot]) return requireInvalid(done, name);
        if (auto text = transportStateFailure(*before[slot])) return requireText(done, *text, name);
        // In transport no failure is accepted, not even after AgeNonce has put a nonce at its
        // limit.
        if (!done) violated(std::string(name) + " failed in transport: " + done.error().message);
        // A rekey changes a key, which is not observed, and never a nonce:
        // the check after the step holds it to that.
    }

    void close() {
        // The slot is claimed without looking at its state. Closing a slot that is empty or
        // already closed is a valid step and must do nothing.
        touched_ = in_.byte() % ops::SLOTS;
        Slot& s = slots_[touched_];
        removeSession(s.handle);
        s.live = false;
        if (s.handle != 0 && look(s.handle)) violated("a closed handle still reaches its session");
    }

    // deadHandle: handles that name no session reach none, with any
    // operation, and closing them does nothing.
    void deadHandle() {
        // The low two bits choose the kind of handle and the upper six choose the operation, and
        // also the distance below -1. For example 5 gives handle -2 and a read of five bytes of
        // value 5.
        const uint8_t arg = in_.byte();
        SessionHandle handle = 0;
        switch (arg % 4) {
            case 0: handle = 0; break;
            case 1: handle = -1 - static_cast<SessionHandle>(arg >> 2); break;
            case 2: {
                handle = std::numeric_limits<SessionHandle>::min();
                for (const Slot& s : slots_) {
                    // Takes the closed handle of the highest such slot, and falls back to the
                    // smallest value when no slot has been closed.
                    if (s.handle != 0 && !s.live) handle = s.handle;
                }
                break;
            }
            default: handle = std::numeric_limits<SessionHandle>::max(); break;
        }
        const Bytes some(static_cast<std::size_t>(arg), arg);
        switch ((arg >> 2) % 7) {
            case 0: requireInvalid(withSession(handle, [&](NoiseSession& n) { return writeHandshake(n, some); }), "write"); break;
            case 1: requireInvalid(withSession(handle, [&](NoiseSession& n) { return readHandshake(n, some); }), "read"); break;
            case 2: requireInvalid(withSession(handle, [](NoiseSession& n) { return handshakeHash(n); }), "hash"); break;
            case 3: requireInvalid(withSession(handle, [&](NoiseSession& n) { return encryptTransport(n, some); }), "encrypt"); break;
            case 4: requireInvalid(withSession(handle, [&](NoiseSession& n) { return decryptTransport(n, some); }), "decrypt"); break;
            case 5: requireInvalid(withSession(handle, [](NoiseSession& n) { return rekeyOutgoing(n); }), "rekey"); break;
            default: requireInvalid(withSession(handle, [](NoiseSession& n) { return rekeyIncoming(n); }), "rekey"); break;
        }
        // No slot is claimed by this step, so the check that follows also shows that removing a
        // dead handle left the live sessions alone.
        removeSession(handle);
    }

    // ageNonce moves one nonce of a transport session to the end of its
    // range, which no caller could reach in a lifetime, so that the
    // exhausted-nonce rules are fuzzed too. It is the harness's doing, not
    // an operation, so only the slot it names may change.
    void ageNonce(const Seen& before) {
        const uint8_t arg = in_.byte();
        const std::size_t slot = arg % ops::SLOTS;
        // Sessions outside transport are skipped, since they have no transport nonce to move and
        // the std::get below would throw on them.
        if (!before[slot] || before[slot]->variant != TRANSPORT) return;
        touched_ = slot;
        const bool outgoing = (arg >> 2) & 1;
        // Stops 0, 1 or 2 short of the limit, so the last usable nonces are exercised as well as
        // the refusal. For example 21 is slot 1, outgoing, distance 2: two encryptions succeed and
        // the third must report exhaustion.
        const uint64_t nonce = noise::CipherState::MAX_NONCE - (arg >> 3) % 3;
        auto aged = withSession(slots_[slot].handle, [&](NoiseSession& n) -> NativeResult<bool> {
            auto& transport = std::get<noise::TransportState>(n.state);
            (outgoing ? transport.sending() : transport.receiving()).setNonce(nonce);
            return true;
        });
        if (!aged) violated("ageing the nonce of a live session failed");
    }

    ByteReader in_;
    std::array<Slot, ops::SLOTS> slots_;
    // Grows only, and outlives the slots' own handles, which a new Create overwrites. Both the
    // reuse check and the final cleanup depend on it being complete.
    std::vector<SessionHandle> created_;
    std::size_t touched_ = ops::SLOTS;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The driver is a temporary, destroyed at the end of this statement, so its sessions are
    // removed before the function returns and nothing carries over to the next input.
    Driver(std::span<const uint8_t>(data, size)).run();
    return 0;
}
