// Threads creating, driving, using and closing sessions at the same time
// through the registry: on a pool of handles they all share, where any step
// may lose a race and must then fail with one of the system's own texts, and
// on sessions each thread keeps to itself, which must behave exactly as if
// they were alone. Under ThreadSanitizer this is the race check of the
// registry and of the operations on a stored session.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/operations.hpp"
#include "registry/registry.hpp"
#include "setup/construction.hpp"
#include "support/sessions.hpp"
#include "support/texts.hpp"

namespace vorn {
namespace {

using test::Bytes;

constexpr int THREADS = 8;
constexpr int ROUNDS_PER_THREAD = 150;
constexpr std::size_t SHARED_SLOTS = 4;

using test::decryptTransport;
using test::encryptTransport;
using test::handshakeHash;
using test::readHandshake;
using test::writeHandshake;
using test::KeyPair;
using test::keyPair;

// Findings of one thread, judged on the main thread once all have joined.
struct Findings {
    std::vector<SessionHandle> issued;
    std::vector<std::string> problems;
};

// Everything the threads share: the keys and a few slots, each naming the
// current initiator and responder of one session pair. A slot's handles
// may be closed or replaced by another thread between any two steps.
struct Shared {
    KeyPair initiator = keyPair(0x31);
    KeyPair responder = keyPair(0x32);
    std::array<std::atomic<SessionHandle>, SHARED_SLOTS> initiators{};
    std::array<std::atomic<SessionHandle>, SHARED_SLOTS> responders{};
};

class Worker {
public:
    Worker(Shared& shared, int index) : shared_(shared), rng_(0x5eed0000u + static_cast<unsigned>(index)) {}

    // fillSlots gives every shared slot a first pair.
    void fillSlots() {
        for (std::size_t slot = 0; slot < SHARED_SLOTS; ++slot) {
            const auto [i, r] = makePair(slot % 2 == 0);
            shared_.initiators[slot] = i;
            shared_.responders[slot] = r;
        }
    }

    void run() {
        for (int round = 0; round < ROUNDS_PER_THREAD; ++round) {
            switch (pick(9)) {
                case 0: replacePair(); break;
                case 1: handshakeOnSlot(); break;
                case 2: transportOnSlot(); break;
                case 3: rekeyOnSlot(); break;
                case 4: hashOnSlot(); break;
                case 5: closeOnSlot(); break;
                case 6: hostileOnSlot(); break;
                case 7: deadHandles(); break;
                default: privateSession(); break;
            }
        }
    }

    Findings findings;

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 0; }
    Bytes randomBytes(std::size_t n) {
        Bytes out(n);
        for (auto& b : out) b = static_cast<uint8_t>(pick(256));
        return out;
    }

    // A result on a shared handle may be anything the system can say, but
    // nothing else.
    template <class T>
    void judge(const NativeResult<T>& result, const char* operation) {
        if (!result && !test::isSystemText(result.error().message)) {
            findings.problems.push_back(std::string(operation) + " failed with a foreign text: \"" +
                                        result.error().message + "\"");
        }
    }

    // expect records a problem when a step of a private session, which no
    // other thread touches, does not give exactly what it would give alone.
    template <class T>
    bool expect(const NativeResult<T>& result, const char* step, const char* failure = nullptr) {
        const std::string got = result ? "success" : "\"" + result.error().message + "\"";
        const std::string want = failure ? std::string("\"") + failure + "\"" : "success";
        if (got == want) return true;
        findings.problems.push_back(std::string("private session, ") + step + ": expected " + want + ", got " + got);
        return false;
    }

    SessionHandle insert(NativeResult<NoiseSession> built) {
        if (!built) {
            findings.problems.push_back("creation with valid keys failed: " + built.error().message);
            return 0;
        }
        const SessionHandle handle = insertSession(std::move(built).value());
        findings.issued.push_back(handle);
        return handle;
    }

    // makePair builds a KK or NK pair from the shared keys, random or fixed
    // ephemeral keys alike, and registers both.
    std::pair<SessionHandle, SessionHandle> makePair(bool kk) {
        const auto& i = shared_.initiator;
        const auto& r = shared_.responder;
        const Bytes ie = randomBytes(32), re = randomBytes(32);
        const OptionalKey iEph = coin() ? OptionalKey(ie) : std::nullopt;
        const OptionalKey rEph = coin() ? OptionalKey(re) : std::nullopt;
        if (kk) {
            return {insert(createKkInitiator(i.priv, i.pub, r.pub, iEph)),
                    insert(createKkResponder(r.priv, r.pub, i.pub, rEph))};
        }
        return {insert(createNkInitiator(r.pub, iEph)), insert(createNkResponder(r.priv, r.pub, rEph))};
    }

    // replacePair puts a new pair into a slot and closes what was there,
    // while other threads may still be working on it.
    void replacePair() {
        const std::size_t slot = pick(SHARED_SLOTS);
        const auto [i, r] = makePair(coin());
        removeSession(shared_.initiators[slot].exchange(i));
        removeSession(shared_.responders[slot].exchange(r));
    }

    SessionHandle initiatorOf(std::size_t slot) { return shared_.initiators[slot].load(); }
    SessionHandle responderOf(std::size_t slot) { return shared_.responders[slot].load(); }

    // handshakeOnSlot carries the four steps between a slot's two sessions;
    // each step reads the slot afresh, so it may reach a replaced or closed
    // session, or one another thread has already moved on.
    void handshakeOnSlot() {
        const std::size_t slot = pick(SHARED_SLOTS);
        auto m1 = withSession(initiatorOf(slot), [&](NoiseSession& s) { return writeHandshake(s, randomBytes(8)); });
        judge(m1, "writeHandshake");
        if (!m1) return;
        auto p1 = withSession(responderOf(slot), [&](NoiseSession& s) { return readHandshake(s, *m1); });
        judge(p1, "readHandshake");
        auto m2 = withSession(responderOf(slot), [&](NoiseSession& s) { return writeHandshake(s, Bytes{}); });
        judge(m2, "writeHandshake");
        if (!m2) return;
        judge(withSession(initiatorOf(slot), [&](NoiseSession& s) { return readHandshake(s, *m2); }),
              "readHandshake");
    }

    void transportOnSlot() {
        const std::size_t slot = pick(SHARED_SLOTS);
        const bool forward = coin();
        const SessionHandle from = forward ? initiatorOf(slot) : responderOf(slot);
        const SessionHandle to = forward ? responderOf(slot) : initiatorOf(slot);
        const Bytes plaintext = randomBytes(pick(200));
        auto sealed = withSession(from, [&](NoiseSession& s) { return encryptTransport(s, plaintext); });
        judge(sealed, "encrypt");
        if (!sealed) return;
        if (sealed->size() != plaintext.size() + 16) findings.problems.push_back("ciphertext length is not plaintext + 16");
        auto opened = withSession(to, [&](NoiseSession& s) { return decryptTransport(s, *sealed); });
        judge(opened, "decrypt");
        // Racing senders reorder messages, so most of these fail; but a
        // ciphertext that does open can only give back what was sealed.
        if (opened && *opened != plaintext) findings.problems.push_back("decrypt gave another plaintext");
    }

    void rekeyOnSlot() {
        const std::size_t slot = pick(SHARED_SLOTS);
        const bool forward = coin();
        judge(withSession(forward ? initiatorOf(slot) : responderOf(slot), [](NoiseSession& s) { return rekeyOutgoing(s); }),
              "rekeyOutgoing");
        judge(withSession(forward ? responderOf(slot) : initiatorOf(slot), [](NoiseSession& s) { return rekeyIncoming(s); }),
              "rekeyIncoming");
    }

    void hashOnSlot() {
        const std::size_t slot = pick(SHARED_SLOTS);
        for (SessionHandle h : {initiatorOf(slot), responderOf(slot)}) {
            auto hash = withSession(h, [](NoiseSession& s) { return handshakeHash(s); });
            judge(hash, "handshakeHash");
            if (hash && hash->size() != 32) findings.problems.push_back("handshake hash is not 32 bytes");
        }
    }

    void closeOnSlot() {
        const std::size_t slot = pick(SHARED_SLOTS);
        removeSession(coin() ? initiatorOf(slot) : responderOf(slot));
    }

    // hostileOnSlot feeds random bytes of awkward lengths to a shared session.
    void hostileOnSlot() {
        const std::size_t slot = pick(SHARED_SLOTS);
        static constexpr std::size_t lengths[] = {0, 1, 15, 16, 31, 32, 47, 48, 100, 65535, 65536};
        const Bytes junk = randomBytes(lengths[pick(std::size(lengths))]);
        const SessionHandle h = coin() ? initiatorOf(slot) : responderOf(slot);
        judge(withSession(h, [&](NoiseSession& s) { return readHandshake(s, junk); }), "readHandshake");
        judge(withSession(h, [&](NoiseSession& s) { return decryptTransport(s, junk); }), "decrypt");
        judge(withSession(h, [&](NoiseSession& s) { return encryptTransport(s, junk); }), "encrypt");
        judge(withSession(h, [&](NoiseSession& s) { return writeHandshake(s, junk); }), "writeHandshake");
    }

    // deadHandles: 0, negative and never-issued handles reach no session.
    void deadHandles() {
        const SessionHandle dead[] = {0, -1, -static_cast<SessionHandle>(pick(1000)) - 2,
                                      std::numeric_limits<SessionHandle>::max() - static_cast<SessionHandle>(pick(1000))};
        for (SessionHandle h : dead) {
            removeSession(h);
            auto r = withSession(h, [](NoiseSession& s) { return handshakeHash(s); });
            if (r || r.error().message != test::INVALID_HANDLE) {
                findings.problems.push_back("a handle that was never issued reached a session: " + std::to_string(h));
            }
        }
    }

    // privateSession runs one pair that only this thread knows from creation
    // to close; every step must give exactly its lone-session result.
    void privateSession() {
        const bool kk = coin();
        const auto [i, r] = makePair(kk);
        if (i == 0 || r == 0) return;
        const Bytes payload = randomBytes(pick(64));
        auto m1 = withSession(i, [&](NoiseSession& s) { return writeHandshake(s, payload); });
        if (!expect(m1, "write message 1")) return;
        auto p1 = withSession(r, [&](NoiseSession& s) { return readHandshake(s, *m1); });
        if (!expect(p1, "read message 1")) return;
        if (*p1 != payload) findings.problems.push_back("private session: payload 1 changed on the way");
        expect(withSession(r, [](NoiseSession& s) { return handshakeHash(s); }), "hash before the switch",
               "Noise handshake is not complete");
        auto m2 = withSession(r, [&](NoiseSession& s) { return writeHandshake(s, Bytes{}); });
        if (!expect(m2, "write message 2")) return;
        if (!expect(withSession(i, [&](NoiseSession& s) { return readHandshake(s, *m2); }), "read message 2")) return;
        auto hi = withSession(i, [](NoiseSession& s) { return handshakeHash(s); });
        auto hr = withSession(r, [](NoiseSession& s) { return handshakeHash(s); });
        if (!expect(hi, "initiator hash") || !expect(hr, "responder hash")) return;
        if (*hi != *hr) findings.problems.push_back("private session: the two hashes differ");

        for (int n = 0; n < 3; ++n) {
            const bool forward = n % 2 == 0;
            const SessionHandle from = forward ? i : r, to = forward ? r : i;
            if (n == 2) {
                expect(withSession(from, [](NoiseSession& s) { return rekeyOutgoing(s); }), "rekey outgoing");
                expect(withSession(to, [](NoiseSession& s) { return rekeyIncoming(s); }), "rekey incoming");
            }
            const Bytes plaintext = randomBytes(pick(300));
            auto sealed = withSession(from, [&](NoiseSession& s) { return encryptTransport(s, plaintext); });
            if (!expect(sealed, "encrypt")) return;
            Bytes tampered = *sealed;
            tampered[pick(tampered.size())] ^= static_cast<uint8_t>(1u << pick(8));
            expect(withSession(to, [&](NoiseSession& s) { return decryptTransport(s, tampered); }), "decrypt tampered",
                   "decrypt error");
            auto opened = withSession(to, [&](NoiseSession& s) { return decryptTransport(s, *sealed); });
            if (!expect(opened, "decrypt") ) return;
            if (*opened != plaintext) findings.problems.push_back("private session: plaintext changed");
        }
        removeSession(i);
        removeSession(r);
        expect(withSession(i, [](NoiseSession& s) { return rekeyIncoming(s); }), "after close",
               "Noise session handle is invalid or closed");
    }

    Shared& shared_;
    std::mt19937 rng_;
};

TEST(RegistryStress, RacingOperationsFailOnlyWithSystemTextsAndKeepSessionsApart) {
    Shared shared;
    std::vector<Worker> workers;
    workers.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) workers.emplace_back(shared, t);
    workers.front().fillSlots();
    {
        // std::thread rather than std::jthread: the NDK's libc++ has no
        // jthread, and the suite builds with it too.
        std::vector<std::thread> threads;
        for (auto& w : workers) threads.emplace_back([&w] { w.run(); });
        for (auto& t : threads) t.join();
    }

    std::set<SessionHandle> all;
    std::size_t issued = 0;
    for (const auto& w : workers) {
        for (const auto& problem : w.findings.problems) ADD_FAILURE() << problem;
        all.insert(w.findings.issued.begin(), w.findings.issued.end());
        issued += w.findings.issued.size();
    }
    EXPECT_EQ(all.size(), issued) << "a handle was issued twice";
    EXPECT_GT(issued, 0u);
    if (!all.empty()) {
        EXPECT_GE(*all.begin(), 1);
    }
    for (std::size_t slot = 0; slot < SHARED_SLOTS; ++slot) {
        removeSession(shared.initiators[slot].load());
        removeSession(shared.responders[slot].load());
    }
}

}  // namespace
}  // namespace vorn
