// jni_driver: runs libvornnoise.so on Android's own dynamic linker and C
// library, without a Java virtual machine. It loads the library as
// System.loadLibrary does (dlopen with RTLD_NOW), finds the sixteen native
// methods by their exported names, and calls them through the tests' own
// Java environment (tests/support/fake_jni.hpp): byte arrays, an exception
// left pending, NewByteArray giving null or leaving an OutOfMemoryError
// pending, and every JNIEnv slot the library is not known to use ending the
// run naming its index. A JNIEnv call the library makes where JNI does not
// allow it (with an exception pending, or after NewByteArray or FindClass
// before ExceptionCheck) fails its case.
//
// Usage: jni_driver [--emulated] LIBRARY TRANSCRIPTS
//   --emulated   the driver runs under a user-mode emulator (qemu), which
//                cannot stage some cases: those are skipped, each saying why
//   LIBRARY      the libvornnoise.so to load
//   TRANSCRIPTS  tests/data/dissononce_transcripts.json
// Prints one line per case and "N passed, N failed, N skipped"; exits
// non-zero on any failure.
#include <dlfcn.h>
#include <fcntl.h>
#include <jni.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_jni.hpp"
#include "support/texts.hpp"

namespace {

using namespace vorn::test;
using Bytes = std::vector<uint8_t>;

struct Thrown {
    std::string className;
    std::string message;
};

constexpr std::string_view STATE_EXCEPTION = "java/lang/IllegalStateException";
constexpr std::string_view OUT_OF_MEMORY = "java/lang/OutOfMemoryError";

// ---------------------------------------------------------------------------
// The sixteen native methods, found by name.

using Array = jbyteArray;
struct Natives {
    jlong (*createKkInitiator)(JNIEnv*, jclass, Array, Array, Array);
    jlong (*createKkInitiatorForTest)(JNIEnv*, jclass, Array, Array, Array, Array);
    jlong (*createKkResponder)(JNIEnv*, jclass, Array, Array, Array);
    jlong (*createKkResponderForTest)(JNIEnv*, jclass, Array, Array, Array, Array);
    jlong (*createNkInitiator)(JNIEnv*, jclass, Array);
    jlong (*createNkInitiatorForTest)(JNIEnv*, jclass, Array, Array);
    jlong (*createNkResponder)(JNIEnv*, jclass, Array, Array);
    jlong (*createNkResponderForTest)(JNIEnv*, jclass, Array, Array, Array);
    Array (*writeHandshake)(JNIEnv*, jclass, jlong, Array);
    Array (*readHandshake)(JNIEnv*, jclass, jlong, Array);
    Array (*handshakeHash)(JNIEnv*, jclass, jlong);
    Array (*encrypt)(JNIEnv*, jclass, jlong, Array);
    Array (*decrypt)(JNIEnv*, jclass, jlong, Array);
    void (*rekeyIncoming)(JNIEnv*, jclass, jlong);
    void (*rekeyOutgoing)(JNIEnv*, jclass, jlong);
    void (*close)(JNIEnv*, jclass, jlong);
};

template <class F>
void bind(void* library, F*& slot, const char* method) {
    const std::string name = std::string("Java_com_tovanpasswords_sync_VornNoiseNative_") + method;
    slot = reinterpret_cast<F*>(dlsym(library, name.c_str()));
    if (slot == nullptr) {
        std::fprintf(stderr, "jni_driver: FAILED: %s is not exported: %s\n", name.c_str(), dlerror());
        std::exit(1);
    }
}

Natives load(const char* path) {
    void* library = dlopen(path, RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "jni_driver: FAILED: dlopen(%s, RTLD_NOW): %s\n", path, dlerror());
        std::exit(1);
    }
    Natives n{};
    bind(library, n.createKkInitiator, "nativeCreateKkInitiator");
    bind(library, n.createKkInitiatorForTest, "nativeCreateKkInitiatorForTest");
    bind(library, n.createKkResponder, "nativeCreateKkResponder");
    bind(library, n.createKkResponderForTest, "nativeCreateKkResponderForTest");
    bind(library, n.createNkInitiator, "nativeCreateNkInitiator");
    bind(library, n.createNkInitiatorForTest, "nativeCreateNkInitiatorForTest");
    bind(library, n.createNkResponder, "nativeCreateNkResponder");
    bind(library, n.createNkResponderForTest, "nativeCreateNkResponderForTest");
    bind(library, n.writeHandshake, "nativeWriteHandshake");
    bind(library, n.readHandshake, "nativeReadHandshake");
    bind(library, n.handshakeHash, "nativeHandshakeHash");
    bind(library, n.encrypt, "nativeEncrypt");
    bind(library, n.decrypt, "nativeDecrypt");
    bind(library, n.rekeyIncoming, "nativeRekeyIncoming");
    bind(library, n.rekeyOutgoing, "nativeRekeyOutgoing");
    bind(library, n.close, "nativeClose");
    return n;
}

const Natives* natives = nullptr;

// ---------------------------------------------------------------------------
// Calls as Java makes them, and what they give back.

// Arg: an array argument, or Java's null.
using Arg = std::optional<Bytes>;

struct Answer {
    std::optional<Bytes> array;  // the array returned, if any
    jlong handle = 0;
    std::optional<Thrown> thrown;
    std::vector<std::string> misuse;
};

// Java: one thread's way into the library, with a Java environment of its
// own; the arrays it makes live as long as it does.
class Java {
public:
    template <class R, class... P, class... A>
    Answer call(R (*native)(JNIEnv*, jclass, P...), const A&... args) {
        jvm_.clearPending();
        Answer answer;
        if constexpr (std::is_void_v<R>) {
            native(jvm_.env(), nullptr, convert(args)...);
        } else {
            take(answer, native(jvm_.env(), nullptr, convert(args)...));
        }
        if (jvm_.pending()) answer.thrown = Thrown{jvm_.pendingClass(), jvm_.pendingMessage()};
        answer.misuse = jvm_.takeMisuse();
        return answer;
    }

    FakeJvm& jvm() { return jvm_; }

private:
    jlong convert(jlong handle) { return handle; }
    jbyteArray convert(const Arg& argument) { return argument ? jvm_.array(*argument) : nullptr; }
    void take(Answer& answer, jlong handle) { answer.handle = handle; }
    void take(Answer& answer, jbyteArray result) {
        if (result != nullptr) answer.array = jvm_.bytesOf(result);
    }

    FakeJvm jvm_;
};

// ---------------------------------------------------------------------------
// Cases.

// Failed: thrown to end a case at its first failed step.
struct Failed {
    std::string reason;
};

Bytes unhex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

void require(bool holds, const std::string& what) {
    if (!holds) throw Failed{what};
}

void noMisuse(const Answer& answer, const std::string& what) {
    if (!answer.misuse.empty()) throw Failed{what + ": JNI misuse: " + answer.misuse.front()};
}

// succeeded checks a call that must succeed and gives its array.
Bytes succeeded(const Answer& answer, const std::string& what) {
    noMisuse(answer, what);
    if (answer.thrown) throw Failed{what + " threw " + answer.thrown->className + ": " + answer.thrown->message};
    return answer.array.value_or(Bytes{});
}

jlong handleOf(const Answer& answer, const std::string& what) {
    succeeded(answer, what);
    require(answer.handle > 0, what + " gave handle " + std::to_string(answer.handle));
    return answer.handle;
}

// refused checks a call that must throw exactly IllegalStateException(text)
// and return its failure value.
void refused(const Answer& answer, std::string_view text, const std::string& what) {
    noMisuse(answer, what);
    require(answer.thrown.has_value(), what + " did not throw (expected \"" + std::string(text) + "\")");
    require(answer.thrown->className == STATE_EXCEPTION && answer.thrown->message == text,
            what + " threw " + answer.thrown->className + ": \"" + answer.thrown->message + "\", expected \"" +
                std::string(text) + "\"");
    require(!answer.array && answer.handle == 0, what + " returned a value beside its exception");
}

struct KeyPair {
    Bytes priv;
    Bytes pub;
};

// The static keys of the committed transcripts, the only X25519 pairs the
// driver has without a crypto library of its own.
struct Keys {
    KeyPair initiator;
    KeyPair responder;
};
Keys keys;
nlohmann::json transcripts;

enum class Pattern { KK, NK };

struct Pair {
    jlong initiator = 0;
    jlong responder = 0;
};

// create makes the two sessions of a pattern with the transcripts' static
// keys and fresh ephemeral keys, or with `responderPublic` in place of the
// responder's public key on the initiator's side.
Pair create(Java& java, Pattern p, const Bytes& responderPublic) {
    const auto& n = *natives;
    const auto& i = keys.initiator;
    const auto& r = keys.responder;
    if (p == Pattern::KK) {
        return {handleOf(java.call(n.createKkInitiator, Arg(i.priv), Arg(i.pub), Arg(responderPublic)), "KK initiator"),
                handleOf(java.call(n.createKkResponder, Arg(r.priv), Arg(r.pub), Arg(i.pub)), "KK responder")};
    }
    return {handleOf(java.call(n.createNkInitiator, Arg(responderPublic)), "NK initiator"),
            handleOf(java.call(n.createNkResponder, Arg(r.priv), Arg(r.pub)), "NK responder")};
}
Pair create(Java& java, Pattern p) { return create(java, p, keys.responder.pub); }

// handshake runs both messages, with payloads, and checks that the two
// hashes agree.
void handshake(Java& java, const Pair& pair) {
    const auto& n = *natives;
    const Bytes one = {1, 2, 3};
    const Bytes two = {4, 5};
    const Bytes m1 = succeeded(java.call(n.writeHandshake, pair.initiator, Arg(one)), "write message 1");
    require(m1.size() == one.size() + HANDSHAKE_OVERHEAD, "message 1 is payload + 48 bytes");
    require(succeeded(java.call(n.readHandshake, pair.responder, Arg(m1)), "read message 1") == one,
            "message 1 carries its payload");
    const Bytes m2 = succeeded(java.call(n.writeHandshake, pair.responder, Arg(two)), "write message 2");
    require(succeeded(java.call(n.readHandshake, pair.initiator, Arg(m2)), "read message 2") == two,
            "message 2 carries its payload");
    const Bytes hi = succeeded(java.call(n.handshakeHash, pair.initiator), "initiator's hash");
    const Bytes hr = succeeded(java.call(n.handshakeHash, pair.responder), "responder's hash");
    require(hi.size() == 32 && hi == hr, "both sides have the same 32-byte hash");
}

Pair transport(Java& java, Pattern p) {
    Pair pair = create(java, p);
    handshake(java, pair);
    return pair;
}

void closeBoth(Java& java, const Pair& pair) {
    java.call(natives->close, pair.initiator);
    java.call(natives->close, pair.responder);
}

// send encrypts `plaintext` on one side and checks that the other opens it.
void send(Java& java, jlong from, jlong to, const Bytes& plaintext, const std::string& what) {
    const Bytes sealed = succeeded(java.call(natives->encrypt, from, Arg(plaintext)), what + ": encrypt");
    require(sealed.size() == plaintext.size() + 16, what + ": the message is plaintext + 16 bytes");
    require(succeeded(java.call(natives->decrypt, to, Arg(sealed)), what + ": decrypt") == plaintext,
            what + ": the plaintext comes back");
}

Bytes pattern(std::size_t length) {
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

struct Case {
    std::string name;
    std::function<void(Java&)> run;
    // Why a user-mode emulator cannot stage the case, for one it cannot.
    const char* notUnderEmulation = nullptr;
};

void replayTranscript(Java& java, const char* protocol) {
    const auto& n = *natives;
    const auto& t = transcripts.at(protocol);
    auto key = [&](const char* field) { return Arg(unhex(t.at(field).get<std::string>())); };
    Pair pair;
    if (std::string_view(protocol) == "KK") {
        pair.initiator = handleOf(java.call(n.createKkInitiatorForTest, key("initiator_static_private"),
                                            key("initiator_static_public"), key("responder_static_public"),
                                            key("initiator_ephemeral_private")),
                                  "KK initiator");
        pair.responder = handleOf(java.call(n.createKkResponderForTest, key("responder_static_private"),
                                            key("responder_static_public"), key("initiator_static_public"),
                                            key("responder_ephemeral_private")),
                                  "KK responder");
    } else {
        pair.initiator = handleOf(java.call(n.createNkInitiatorForTest, key("responder_static_public"),
                                            key("initiator_ephemeral_private")),
                                  "NK initiator");
        pair.responder = handleOf(java.call(n.createNkResponderForTest, key("responder_static_private"),
                                            key("responder_static_public"), key("responder_ephemeral_private")),
                                  "NK responder");
    }
    int number = 0;
    for (const auto& step : t.at("steps")) {
        const std::string op = step.at("op");
        const jlong handle = step.at("side") == "initiator" ? pair.initiator : pair.responder;
        const Bytes payload = unhex(step.at("payload"));
        const Bytes message = unhex(step.at("message"));
        const std::string what = "step " + std::to_string(++number) + " (" + op + ")";
        if (op == "write_handshake") {
            require(succeeded(java.call(n.writeHandshake, handle, Arg(payload)), what) == message, what + ": bytes differ");
        } else if (op == "read_handshake") {
            require(succeeded(java.call(n.readHandshake, handle, Arg(message)), what) == payload, what + ": bytes differ");
        } else if (op == "encrypt") {
            require(succeeded(java.call(n.encrypt, handle, Arg(payload)), what) == message, what + ": bytes differ");
        } else if (op == "decrypt") {
            require(succeeded(java.call(n.decrypt, handle, Arg(message)), what) == payload, what + ": bytes differ");
        } else if (op == "rekey_outgoing") {
            succeeded(java.call(n.rekeyOutgoing, handle), what);
        } else if (op == "rekey_incoming") {
            succeeded(java.call(n.rekeyIncoming, handle), what);
        } else {
            throw Failed{what + ": unknown step"};
        }
    }
    const Bytes hash = unhex(t.at("handshake_hash"));
    require(succeeded(java.call(n.handshakeHash, pair.initiator), "hash") == hash, "the initiator's hash differs");
    require(succeeded(java.call(n.handshakeHash, pair.responder), "hash") == hash, "the responder's hash differs");
    closeBoth(java, pair);
}

void freshSession(Java& java, Pattern p) {
    const auto& n = *natives;
    const Pair pair = transport(java, p);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65519}}) {
        send(java, pair.initiator, pair.responder, pattern(size), std::to_string(size) + " bytes out");
        send(java, pair.responder, pair.initiator, pattern(size), std::to_string(size) + " bytes back");
    }
    // Matched rekeys keep the channel; an unmatched one breaks it.
    succeeded(java.call(n.rekeyOutgoing, pair.initiator), "rekey outgoing");
    succeeded(java.call(n.rekeyIncoming, pair.responder), "rekey incoming");
    succeeded(java.call(n.rekeyOutgoing, pair.responder), "rekey outgoing");
    succeeded(java.call(n.rekeyIncoming, pair.initiator), "rekey incoming");
    send(java, pair.initiator, pair.responder, pattern(100), "after matched rekeys, out");
    send(java, pair.responder, pair.initiator, pattern(100), "after matched rekeys, back");
    succeeded(java.call(n.rekeyOutgoing, pair.initiator), "unmatched rekey");
    const Bytes sealed = succeeded(java.call(n.encrypt, pair.initiator, Arg(pattern(10))), "encrypt");
    refused(java.call(n.decrypt, pair.responder, Arg(sealed)), DECRYPT_ERROR, "decrypt after an unmatched rekey");
    closeBoth(java, pair);
}

// ---------------------------------------------------------------------------
// Refusals: one call each, with the text it must throw.

struct Creation {
    const char* name;
    std::vector<std::string_view> labels;  // the key arguments, in order
    std::function<Answer(Java&, const std::vector<Arg>&)> call;
    bool checksLocalPair;
};

std::vector<Creation> creations() {
    const auto& n = *natives;
    return {
        {"nativeCreateKkInitiator", {"local private key", "local public key", "responder public key"},
         [&n](Java& j, const std::vector<Arg>& a) { return j.call(n.createKkInitiator, a[0], a[1], a[2]); }, true},
        {"nativeCreateKkInitiatorForTest",
         {"local private key", "local public key", "responder public key", "initiator ephemeral private key"},
         [&n](Java& j, const std::vector<Arg>& a) { return j.call(n.createKkInitiatorForTest, a[0], a[1], a[2], a[3]); },
         true},
        {"nativeCreateKkResponder", {"local private key", "local public key", "initiator public key"},
         [&n](Java& j, const std::vector<Arg>& a) { return j.call(n.createKkResponder, a[0], a[1], a[2]); }, true},
        {"nativeCreateKkResponderForTest",
         {"local private key", "local public key", "initiator public key", "responder ephemeral private key"},
         [&n](Java& j, const std::vector<Arg>& a) { return j.call(n.createKkResponderForTest, a[0], a[1], a[2], a[3]); },
         true},
        {"nativeCreateNkInitiator", {"responder public key"},
         [&n](Java& j, const std::vector<Arg>& a) { return j.call(n.createNkInitiator, a[0]); }, false},
        {"nativeCreateNkInitiatorForTest", {"responder public key", "initiator ephemeral private key"},
         [&n](Java& j, const std::vector<Arg>& a) { return j.call(n.createNkInitiatorForTest, a[0], a[1]); }, false},
        {"nativeCreateNkResponder", {"local private key", "local public key"},
         [&n](Java& j, const std::vector<Arg>& a) { return j.call(n.createNkResponder, a[0], a[1]); }, true},
        {"nativeCreateNkResponderForTest", {"local private key", "local public key", "responder ephemeral private key"},
         [&n](Java& j, const std::vector<Arg>& a) { return j.call(n.createNkResponderForTest, a[0], a[1], a[2]); }, true},
    };
}

// validArguments gives a creation's keys, all accepted: the local pair is
// the initiator's, every other key 32 bytes.
std::vector<Arg> validArguments(const Creation& creation) {
    std::vector<Arg> arguments;
    for (auto label : creation.labels) {
        if (label == "local private key") arguments.emplace_back(keys.initiator.priv);
        else if (label == "local public key") arguments.emplace_back(keys.initiator.pub);
        else arguments.emplace_back(keys.responder.pub);
    }
    return arguments;
}

struct Refusal {
    std::string name;
    std::string text;
    std::function<Answer(Java&)> call;
};

std::vector<Refusal> creationRefusals() {
    std::vector<Refusal> rows;
    for (const Creation& c : creations()) {
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            const std::string label(c.labels[i]);
            auto with = [c, i](Arg replaced) {
                return [c, i, replaced](Java& j) {
                    auto arguments = validArguments(c);
                    arguments[i] = replaced;
                    return c.call(j, arguments);
                };
            };
            rows.push_back({std::string(c.name) + ": null " + label, "Null pointer in " + label, with(std::nullopt)});
            rows.push_back({std::string(c.name) + ": 31-byte " + label, label + " must be 32 bytes", with(Bytes(31, 9))});
            rows.push_back({std::string(c.name) + ": 33-byte " + label, label + " must be 32 bytes", with(Bytes(33, 9))});
        }
        // The first bad argument is the one named.
        rows.push_back({std::string(c.name) + ": every key null", "Null pointer in " + std::string(c.labels[0]),
                        [c](Java& j) { return c.call(j, std::vector<Arg>(c.labels.size())); }});
        if (c.checksLocalPair) {
            rows.push_back({std::string(c.name) + ": local public key of another private key", std::string(KEY_MISMATCH),
                            [c](Java& j) {
                                auto arguments = validArguments(c);
                                arguments[1] = keys.responder.pub;
                                return c.call(j, arguments);
                            }});
        }
    }
    return rows;
}

// An operation on a handle with one array argument (or none).
struct Operation {
    const char* name;
    const char* label;  // names a null argument; null for none
    std::function<Answer(Java&, jlong, const Arg&)> call;
};

std::vector<Operation> operations() {
    const auto& n = *natives;
    return {
        {"nativeWriteHandshake", "payload", [&n](Java& j, jlong h, const Arg& a) { return j.call(n.writeHandshake, h, a); }},
        {"nativeReadHandshake", "handshake message",
         [&n](Java& j, jlong h, const Arg& a) { return j.call(n.readHandshake, h, a); }},
        {"nativeHandshakeHash", nullptr, [&n](Java& j, jlong h, const Arg&) { return j.call(n.handshakeHash, h); }},
        {"nativeEncrypt", "plaintext", [&n](Java& j, jlong h, const Arg& a) { return j.call(n.encrypt, h, a); }},
        {"nativeDecrypt", "ciphertext", [&n](Java& j, jlong h, const Arg& a) { return j.call(n.decrypt, h, a); }},
        {"nativeRekeyIncoming", nullptr, [&n](Java& j, jlong h, const Arg&) { return j.call(n.rekeyIncoming, h); }},
        {"nativeRekeyOutgoing", nullptr, [&n](Java& j, jlong h, const Arg&) { return j.call(n.rekeyOutgoing, h); }},
    };
}

std::vector<Refusal> operationRefusals() {
    const auto& n = *natives;
    std::vector<Refusal> rows;
    const Arg some = Bytes(64, 1);
    for (const Operation& op : operations()) {
        const std::vector<std::pair<std::string, std::function<jlong(Java&)>>> handles = {
            {"handle 0", [](Java&) { return jlong{0}; }},
            {"handle -1", [](Java&) { return jlong{-1}; }},
            {"a handle never issued", [](Java&) { return jlong{1} << 40; }},
            {"a closed handle",
             [](Java& j) {
                 const Pair pair = create(j, Pattern::NK);
                 j.call(natives->close, pair.initiator);
                 return pair.initiator;
             }},
        };
        for (const auto& [which, handle] : handles) {
            rows.push_back({std::string(op.name) + " on " + which, std::string(INVALID_HANDLE),
                            [op, handle, some](Java& j) { return op.call(j, handle(j), some); }});
        }
        if (op.label) {
            rows.push_back({std::string(op.name) + ": null " + op.label, "Null pointer in " + std::string(op.label),
                            [op](Java& j) { return op.call(j, create(j, Pattern::KK).initiator, std::nullopt); }});
        }
    }
    // Lengths no session could accept are refused before the session's
    // state is looked at.
    rows.push_back({"nativeReadHandshake: 65536 bytes after the handshake", std::string(MESSAGE_TOO_LONG),
                    [&n](Java& j) { return j.call(n.readHandshake, transport(j, Pattern::KK).responder, Arg(Bytes(65536))); }});
    rows.push_back({"nativeEncrypt: 65520 bytes before the handshake", std::string(PLAINTEXT_TOO_LONG),
                    [&n](Java& j) { return j.call(n.encrypt, create(j, Pattern::KK).initiator, Arg(Bytes(65520))); }});
    rows.push_back({"nativeDecrypt: 65536 bytes before the handshake", std::string(CIPHERTEXT_TOO_LONG),
                    [&n](Java& j) { return j.call(n.decrypt, create(j, Pattern::KK).responder, Arg(Bytes(65536))); }});
    return rows;
}

std::vector<Refusal> stateRefusals() {
    const auto& n = *natives;
    const Arg empty = Bytes{};
    std::vector<Refusal> rows = {
        {"responder writes first", std::string(WRITE_OUT_OF_TURN),
         [&n, empty](Java& j) { return j.call(n.writeHandshake, create(j, Pattern::KK).responder, empty); }},
        {"initiator reads first", std::string(READ_OUT_OF_TURN),
         [&n](Java& j) { return j.call(n.readHandshake, create(j, Pattern::KK).initiator, Arg(Bytes(48))); }},
        {"initiator writes twice", std::string(WRITE_OUT_OF_TURN),
         [&n, empty](Java& j) {
             const jlong h = create(j, Pattern::NK).initiator;
             succeeded(j.call(n.writeHandshake, h, empty), "message 1");
             return j.call(n.writeHandshake, h, empty);
         }},
        {"responder reads message 1 twice", std::string(READ_OUT_OF_TURN),
         [&n, empty](Java& j) {
             const Pair pair = create(j, Pattern::NK);
             const Bytes m1 = succeeded(j.call(n.writeHandshake, pair.initiator, empty), "message 1");
             succeeded(j.call(n.readHandshake, pair.responder, Arg(m1)), "read message 1");
             return j.call(n.readHandshake, pair.responder, Arg(m1));
         }},
        {"payload of 65488 bytes", std::string(INPUT_ERROR),
         [&n](Java& j) { return j.call(n.writeHandshake, create(j, Pattern::KK).initiator, Arg(Bytes(65488))); }},
        {"handshake message of 31 bytes", std::string(INPUT_ERROR),
         [&n](Java& j) { return j.call(n.readHandshake, create(j, Pattern::KK).responder, Arg(Bytes(31))); }},
        {"transport message of 15 bytes", std::string(DECRYPT_ERROR),
         [&n](Java& j) { return j.call(n.decrypt, transport(j, Pattern::NK).responder, Arg(Bytes(15))); }},
        {"KK towards an all-zero responder key", std::string(DH_ERROR),
         [&n, empty](Java& j) {
             return j.call(n.writeHandshake, create(j, Pattern::KK, Bytes(32, 0)).initiator, empty);
         }},
        {"NK towards an all-zero responder key", std::string(DH_ERROR),
         [&n, empty](Java& j) {
             return j.call(n.writeHandshake, create(j, Pattern::NK, Bytes(32, 0)).initiator, empty);
         }},
    };
    for (const Operation& op : operations()) {
        const std::string_view name = op.name;
        const bool handshakeStep = name == "nativeWriteHandshake" || name == "nativeReadHandshake";
        rows.push_back({std::string(op.name) + (handshakeStep ? " after the handshake" : " before the handshake"),
                        std::string(handshakeStep ? ALREADY_COMPLETE : NOT_COMPLETE), [op, handshakeStep](Java& j) {
                            const Pair pair = handshakeStep ? transport(j, Pattern::KK) : create(j, Pattern::KK);
                            return op.call(j, pair.initiator, Bytes(64, 1));
                        }});
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Cases of several steps.

// A tampered message is refused and leaves the session as it was: the
// genuine one still opens.
void tamperedThenGenuine(Java& java, bool handshakeMessage) {
    const auto& n = *natives;
    Pair pair = handshakeMessage ? create(java, Pattern::KK) : transport(java, Pattern::KK);
    const Bytes genuine = handshakeMessage
                              ? succeeded(java.call(n.writeHandshake, pair.initiator, Arg(Bytes{7})), "message 1")
                              : succeeded(java.call(n.encrypt, pair.initiator, Arg(Bytes{7})), "encrypt");
    auto open = [&](const Bytes& message) {
        return handshakeMessage ? java.call(n.readHandshake, pair.responder, Arg(message))
                                : java.call(n.decrypt, pair.responder, Arg(message));
    };
    for (std::size_t at : {std::size_t{0}, genuine.size() / 2, genuine.size() - 1}) {
        Bytes tampered = genuine;
        tampered[at] ^= 0x80;
        refused(open(tampered), DECRYPT_ERROR, "byte " + std::to_string(at) + " altered");
    }
    require(succeeded(open(genuine), "the genuine message") == Bytes{7}, "the genuine message opens");
    if (handshakeMessage) {
        const Bytes m2 = succeeded(java.call(n.writeHandshake, pair.responder, Arg(Bytes{})), "message 2");
        succeeded(java.call(n.readHandshake, pair.initiator, Arg(m2)), "read message 2");
        send(java, pair.initiator, pair.responder, pattern(5), "after the handshake");
    }
    closeBoth(java, pair);
}

// NewByteArray gives null or leaves an OutOfMemoryError pending: the call
// fails with "Null pointer in NewByteArray result" or with that error, and
// leaves the session as it was, so that the same call then succeeds.
void arrayFault(Java& java, const Operation& op, FakeJvm::NewArray fault) {
    const auto& n = *natives;
    const std::string_view name = op.name;
    Pair pair = name == "nativeWriteHandshake" || name == "nativeReadHandshake" ? create(java, Pattern::KK)
                                                                               : transport(java, Pattern::KK);
    Arg argument = Bytes{1, 2, 3};
    jlong handle = pair.initiator;
    if (name == "nativeReadHandshake") {
        argument = succeeded(java.call(n.writeHandshake, pair.initiator, Arg(Bytes{})), "message 1");
        handle = pair.responder;
    } else if (name == "nativeDecrypt") {
        argument = succeeded(java.call(n.encrypt, pair.responder, Arg(Bytes{1, 2, 3})), "encrypt");
    }
    java.jvm().newArray = fault;
    const Answer faulted = op.call(java, handle, argument);
    java.jvm().newArray = FakeJvm::NewArray::Works;
    if (fault == FakeJvm::NewArray::GivesNull) {
        refused(faulted, "Null pointer in NewByteArray result", "with a null array");
    } else {
        noMisuse(faulted, "with OutOfMemoryError pending");
        require(faulted.thrown && faulted.thrown->className == OUT_OF_MEMORY && faulted.thrown->message == "Java heap space",
                "the OutOfMemoryError reaches Java unchanged");
        require(!faulted.array, "no array beside the exception");
    }
    const Bytes result = succeeded(op.call(java, handle, argument), "the same call again");
    if (name == "nativeEncrypt") {
        require(succeeded(java.call(n.decrypt, pair.responder, Arg(result)), "decrypt") == Bytes{1, 2, 3},
                "the retried message is the first one the peer opens");
    } else if (name == "nativeWriteHandshake") {
        succeeded(java.call(n.readHandshake, pair.responder, Arg(result)), "the peer reads the retried message 1");
    }
    closeBoth(java, pair);
}

// Threads, each with sessions of its own, at once.
void privateSessions(Java&) {
    constexpr int THREADS = 8;
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            Java java;
            try {
                for (int round = 0; round < 10; ++round) {
                    const Pair pair = transport(java, t % 2 ? Pattern::KK : Pattern::NK);
                    for (int m = 0; m < 20; ++m) {
                        send(java, pair.initiator, pair.responder, pattern(m * 31 + t), "out");
                        send(java, pair.responder, pair.initiator, pattern(m * 17 + t), "back");
                    }
                    closeBoth(java, pair);
                }
            } catch (const Failed& failed) {
                std::lock_guard guard(lock);
                failures.push_back("thread " + std::to_string(t) + ": " + failed.reason);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    require(failures.empty(), failures.empty() ? "" : failures.front());
}

// Threads that encrypt on one shared session at once: each message takes
// the next nonce, and the peer opens every message once, in nonce order,
// each thread's in the order it sent them.
void sharedSession(Java& java) {
    constexpr int THREADS = 8;
    constexpr int MESSAGES = 40;
    const Pair pair = transport(java, Pattern::KK);
    std::vector<std::vector<Bytes>> sealed(THREADS);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            Java mine;
            for (int m = 0; m < MESSAGES; ++m) {
                const Bytes plaintext = {static_cast<uint8_t>(t), static_cast<uint8_t>(m)};
                const Answer answer = mine.call(natives->encrypt, pair.initiator, Arg(plaintext));
                if (answer.thrown || !answer.array || !answer.misuse.empty()) failed = true;
                sealed[t].push_back(answer.array.value_or(Bytes{}));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    require(!failed, "an encryption on the shared session failed");
    // Each step, exactly one thread's next message opens under the next
    // nonce; a refused attempt leaves the receiver as it was.
    std::vector<std::size_t> next(THREADS, 0);
    for (int opened = 0; opened < THREADS * MESSAGES; ++opened) {
        int found = -1;
        for (int t = 0; t < THREADS && found < 0; ++t) {
            if (next[t] == MESSAGES) continue;
            const Answer answer = java.call(natives->decrypt, pair.responder, Arg(sealed[t][next[t]]));
            noMisuse(answer, "decrypt");
            if (answer.thrown) {
                require(answer.thrown->message == DECRYPT_ERROR, "a refused message says " + answer.thrown->message);
                continue;
            }
            require(answer.array == Bytes({static_cast<uint8_t>(t), static_cast<uint8_t>(next[t])}),
                    "message " + std::to_string(opened) + " opens to what was sent");
            found = t;
        }
        require(found >= 0, "no message opens under nonce " + std::to_string(opened));
        ++next[found];
    }
    closeBoth(java, pair);
}

std::size_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    throw Failed{"no VmRSS in /proc/self/status"};
}

// heapSettles runs `round` three times and fails if the resident set grew
// by more than allowedKiB over the last two, once the first has grown the
// heap; `what` names what those two did.
void heapSettles(const std::function<void()>& round, std::size_t allowedKiB, const std::string& what) {
    round();
    const std::size_t before = residentKiB();
    round();
    round();
    const std::size_t after = residentKiB();
    require(after <= before + allowedKiB, "the resident set grew from " + std::to_string(before) + " KiB to " +
                                              std::to_string(after) + " KiB over " + what);
}

// useSession runs the handshake of a fresh session, KK or NK as `i` is odd
// or even, sends one message and closes it.
void useSession(Java& java, int i) {
    const Pair pair = transport(java, i % 2 ? Pattern::KK : Pattern::NK);
    send(java, pair.initiator, pair.responder, pattern(200), "message");
    closeBoth(java, pair);
}

// Sessions created, used and closed in rounds, each with a Java environment
// of its own, whose arrays go with it: the heap settles.
void manySessions(Java&) {
    constexpr int ROUND = 2000;
    heapSettles(
        [] {
            for (int i = 0; i < ROUND; ++i) {
                Java java;
                useSession(java, i);
            }
        },
        2048, std::to_string(2 * ROUND) + " closed sessions");
}

// Threads that each use a session and end, one after another: what the
// library keeps per thread (its libcrypto contexts, in emulated TLS below
// API 29) goes with the thread, and the heap settles. The allowance, 128
// bytes a thread, is less than one EVP_PKEY left behind by each.
void endedThreads(Java&) {
    constexpr int ROUND = 1000;
    constexpr std::size_t ALLOWED_BYTES_A_THREAD = 128;
    heapSettles(
        [] {
            for (int i = 0; i < ROUND; ++i) {
                std::string failure;
                std::thread([&failure, i] {
                    Java java;
                    try {
                        useSession(java, i);
                    } catch (const Failed& failed) {
                        failure = failed.reason;
                    }
                }).join();
                require(failure.empty(), "thread " + std::to_string(i) + ": " + failure);
            }
        },
        2 * ROUND * ALLOWED_BYTES_A_THREAD / 1024, std::to_string(2 * ROUND) + " ended threads");
}

// ---------------------------------------------------------------------------
// The fatal path, in a child process.

// Bionic's abort message: a page of its own holding the record's size, then
// the text (Android 9's layout, found by looking for it, since the kernel
// here does not name the mapping "abort message").
constexpr std::size_t PAGE = 4096;
char mapsText[1 << 20];

// findAbortMessage writes the text of every page in the process's
// anonymous writable mappings that starts with such a record, one per
// line, to `fd`; async-signal-safe.
void findAbortMessage(int fd) {
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    std::size_t length = 0;
    ssize_t got;
    while (length < sizeof mapsText - 1 && (got = read(maps, mapsText + length, sizeof mapsText - 1 - length)) > 0) {
        length += static_cast<std::size_t>(got);
    }
    ::close(maps);
    mapsText[length] = '\0';
    for (char* line = mapsText; *line; ) {
        char* end = std::strchr(line, '\n');
        if (end) *end = '\0';
        char* cursor;
        const uintptr_t start = std::strtoul(line, &cursor, 16);
        const uintptr_t stop = std::strtoul(cursor + 1, &cursor, 16);
        const bool writable = cursor[1] == 'r' && cursor[2] == 'w' && cursor[4] == 'p';
        // The inode, the fifth field, is 0 for anonymous memory.
        char* field = cursor;
        for (int i = 0; i < 4 && field; ++i) field = std::strchr(field + 1, ' ');
        const bool anonymous = field && std::strtoul(field, nullptr, 10) == 0;
        if (writable && anonymous) {
            for (uintptr_t page = start; page < stop; page += PAGE) {
                const auto size = *reinterpret_cast<const std::size_t*>(page);
                const char* text = reinterpret_cast<const char*>(page) + sizeof(std::size_t);
                if (size <= sizeof(std::size_t) + 1 || size > PAGE) continue;
                const std::size_t textLength = size - sizeof(std::size_t) - 1;
                if (text[textLength] != '\0' || strnlen(text, textLength) != textLength) continue;
                if (!std::all_of(text, text + textLength, [](char c) { return c >= ' ' && c <= '~'; })) continue;
                (void)!write(fd, text, textLength);
                (void)!write(fd, "\n", 1);
            }
        }
        if (!end) break;
        line = end + 1;
    }
}

int abortFd = -1;
// Where the exhausting allocations go, so that the compiler keeps them.
void* volatile kept = nullptr;
// Where RLIMIT_AS is not applied, a 64-bit address space would let the
// allocations below grow far past what the machine holds; a 32-bit one runs
// out by itself, since nothing can take more than all of it.
constexpr std::size_t TAKEN_AT_MOST =
    static_cast<std::size_t>(std::min<uint64_t>(uint64_t{8} << 30, std::numeric_limits<std::size_t>::max()));
constexpr int ABORT_SEEN = 86;

void onAbort(int) {
    findAbortMessage(abortFd);
    _exit(ABORT_SEEN);
}

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

std::size_t virtualKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7));
    }
    return 0;
}

// The library runs out of memory for an argument's copy: its diagnostic
// goes to standard error and to android_set_abort_message, as this libc
// provides it, and the process aborts.
void fatalPath(Java& java) {
    const std::string reason = "memory exhausted: no room for a byte buffer";
    const Pair pair = transport(java, Pattern::KK);
    int errors[2], found[2];
    require(pipe(errors) == 0 && pipe(found) == 0, "pipes");
    const pid_t child = fork();
    require(child >= 0, "fork");
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        ::close(errors[0]);
        ::close(found[0]);
        abortFd = found[1];
        // Made before memory runs out: the argument, in the driver's heap.
        const jbyteArray plaintext = java.jvm().array(Bytes(65519));
        // No abort message yet: a record found later is the library's.
        findAbortMessage(found[1]);
        (void)!write(found[1], "--\n", 3);
        struct sigaction action {};
        action.sa_handler = onAbort;
        sigaction(SIGABRT, &action, nullptr);
        // The stack the library's frames and its unwinder will use, grown
        // now: under the limit below it could not grow.
        volatile char stack[256 * 1024];
        std::memset(const_cast<char*>(stack), 0, sizeof stack);
        // Room for a few pages of new mappings (the abort message's), too
        // few for the allocator, whose free memory is then used up in every
        // size from 1 MiB down, so that the library's first buffer finds none.
        // qemu does not apply the limit (it would limit qemu too); there the
        // guest's address space, which qemu's -R sets for a 64-bit guest and
        // is 4 GiB for a 32-bit one, runs out instead. Past TAKEN_AT_MOST
        // memory never ran out, and the child ends rather than grow without
        // bound. Under qemu the size read is qemu's own, which a 32-bit
        // rlim_t may not hold, hence the arithmetic in 64 bits.
        const auto limit = static_cast<rlim_t>(
            std::min<uint64_t>((uint64_t{virtualKiB()} + 64) * 1024, std::numeric_limits<rlim_t>::max()));
        const rlimit room{limit, limit};
        setrlimit(RLIMIT_AS, &room);
        std::size_t taken = 0;
        for (std::size_t size = std::size_t{1} << 20; size >= 4096; size /= 4) {
            while (void* block = std::malloc(size)) {
                kept = block;
                taken += size;
                if (taken > TAKEN_AT_MOST) {
                    std::fprintf(stderr, "memory did not run out\n");
                    _exit(1);
                }
            }
        }
        natives->encrypt(java.jvm().env(), nullptr, pair.initiator, plaintext);
        std::fprintf(stderr, "the library returned\n");
        _exit(1);
    }
    ::close(errors[1]);
    ::close(found[1]);
    const std::string foundText = drain(found[0]);
    const std::string stderrText = drain(errors[0]);
    int status = 0;
    waitpid(child, &status, 0);
    closeBoth(java, pair);
    const std::string shown = " (standard error: \"" + stderrText + "\")";
    require(WIFEXITED(status) && WEXITSTATUS(status) == ABORT_SEEN,
            "the child did not end in its SIGABRT handler: status " + std::to_string(status) + shown);
    require(stderrText.find("vornnoise: fatal: " + reason + "\n") != std::string::npos,
            "standard error lacks the diagnostic" + shown);
    const auto marker = foundText.find("--\n");
    require(marker == 0, "an abort message was set before the library ran: " + foundText.substr(0, marker));
    require(foundText.substr(3) == reason + "\n", "the abort message is \"" + foundText.substr(3) + "\", expected \"" +
                                                      reason + "\"");
}

// ---------------------------------------------------------------------------
// Cases that change their process for good, each in a child of its own.

// inChild runs `body` in a child process and fails the case as the body
// failed there, or as the child ended otherwise.
void inChild(const std::function<void()>& body) {
    int verdict[2];
    require(pipe(verdict) == 0, "pipe");
    const pid_t child = fork();
    require(child >= 0, "fork");
    if (child == 0) {
        ::close(verdict[0]);
        std::string reason;
        try {
            body();
        } catch (const Failed& failed) {
            reason = failed.reason.empty() ? "failed" : failed.reason;
        }
        (void)!write(verdict[1], reason.data(), reason.size());
        _exit(reason.empty() ? 0 : 1);
    }
    ::close(verdict[1]);
    const std::string reason = drain(verdict[0]);
    int status = 0;
    waitpid(child, &status, 0);
    require(reason.empty(), reason);
    require(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child ended with status " + std::to_string(status));
}

// refuseGetrandom installs a seccomp filter on this process under which the
// getrandom system call fails with `error` and every other call runs, as a
// device's filter or an old kernel would answer.
void refuseGetrandom(int error) {
#if defined(__x86_64__)
    constexpr uint32_t ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t ARCH = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
    constexpr uint32_t ARCH = AUDIT_ARCH_ARM;
#else
#error "no seccomp architecture for this machine"
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    require(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));
    require(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0,
            std::string("PR_SET_SECCOMP: ") + std::strerror(errno));
    const long got = syscall(SYS_getrandom, nullptr, 0, 0);
    require(got == -1 && errno == error, "the filter does not refuse getrandom");
}

// The random source refused: the ephemeral key cannot be made, so writing
// message 1 throws "RNG error" and leaves the session as it was, and the
// same step fails alike when repeated.
void refusedRandomSource(Java& java) {
    inChild([&java] {
        const Pair pair = create(java, Pattern::KK);
        refuseGetrandom(EPERM);
        for (const char* attempt : {"write message 1", "write message 1 again"}) {
            refused(java.call(natives->writeHandshake, pair.initiator, Arg(Bytes{})), RNG_ERROR, attempt);
        }
    });
}

// A kernel without getrandom (before 3.17, which some devices of API 26
// still run): the library reads /dev/urandom instead, and both sides' fresh
// ephemeral keys make a working channel.
void randomWithoutGetrandom(Java& java) {
    inChild([&java] {
        const Pair pair = create(java, Pattern::KK);
        refuseGetrandom(ENOSYS);
        handshake(java, pair);
        send(java, pair.initiator, pair.responder, pattern(64), "out");
        send(java, pair.responder, pair.initiator, pattern(64), "back");
        closeBoth(java, pair);
    });
}

// ---------------------------------------------------------------------------

std::vector<Case> allCases() {
    std::vector<Case> cases = {
        {"dissononce transcript KK, byte for byte", [](Java& j) { replayTranscript(j, "KK"); }},
        {"dissononce transcript NK, byte for byte", [](Java& j) { replayTranscript(j, "NK"); }},
        {"fresh KK session: 0, 1 and 65519 bytes both ways, rekeys", [](Java& j) { freshSession(j, Pattern::KK); }},
        {"fresh NK session: 0, 1 and 65519 bytes both ways, rekeys", [](Java& j) { freshSession(j, Pattern::NK); }},
        {"tampered handshake message, then the genuine one", [](Java& j) { tamperedThenGenuine(j, true); }},
        {"tampered transport message, then the genuine one", [](Java& j) { tamperedThenGenuine(j, false); }},
        {"nativeClose ignores 0, -1, unknown and closed handles",
         [](Java& j) {
             const Pair pair = transport(j, Pattern::NK);
             for (jlong h : {jlong{0}, jlong{-1}, jlong{1} << 40}) {
                 succeeded(j.call(natives->close, h), "close " + std::to_string(h));
             }
             send(j, pair.initiator, pair.responder, pattern(3), "the open sessions are untouched");
             succeeded(j.call(natives->close, pair.initiator), "close");
             succeeded(j.call(natives->close, pair.initiator), "close again");
             succeeded(j.call(natives->encrypt, pair.responder, Arg(pattern(3))), "the peer's session still works");
             refused(j.call(natives->encrypt, pair.initiator, Arg(pattern(3))), INVALID_HANDLE, "the closed one is gone");
             j.call(natives->close, pair.responder);
         }},
    };
    for (auto rows : {creationRefusals(), operationRefusals(), stateRefusals()}) {
        for (auto& row : rows) {
            cases.push_back({"refused: " + row.name, [row](Java& j) { refused(row.call(j), row.text, row.name); }});
        }
    }
    for (const Operation& op : operations()) {
        if (std::string_view(op.name).find("Rekey") != std::string_view::npos) continue;
        cases.push_back({std::string(op.name) + ": NewByteArray gives null",
                         [op](Java& j) { arrayFault(j, op, FakeJvm::NewArray::GivesNull); }});
        cases.push_back({std::string(op.name) + ": NewByteArray leaves OutOfMemoryError pending",
                         [op](Java& j) { arrayFault(j, op, FakeJvm::NewArray::RunsOutOfMemory); }});
    }
    cases.push_back({"8 threads on private sessions", privateSessions});
    cases.push_back({"8 threads encrypting on one shared session", sharedSession});
    cases.push_back({"6000 sessions created and closed: resident memory", manySessions});
    cases.push_back({"2000 threads ended after a session each: resident memory", endedThreads,
                     "qemu keeps about 285 KB of every thread it ran, with or without the library"});
    cases.push_back({"random source refused by seccomp: RNG error, and again when repeated", refusedRandomSource,
                     "qemu answers seccomp() with ENOSYS and prctl(PR_SET_SECCOMP) with EINVAL"});
    cases.push_back({"getrandom missing (seccomp answers ENOSYS): /dev/urandom instead", randomWithoutGetrandom,
                     "qemu answers seccomp() with ENOSYS and prctl(PR_SET_SECCOMP) with EINVAL"});
    cases.push_back({"fatal path: diagnostic on stderr and in android_set_abort_message", fatalPath});
    return cases;
}

Keys keysFrom(const nlohmann::json& t) {
    auto pair = [&](const char* side) {
        return KeyPair{unhex(t.at("KK").at(std::string(side) + "_static_private")),
                       unhex(t.at("KK").at(std::string(side) + "_static_public"))};
    };
    return {pair("initiator"), pair("responder")};
}

}  // namespace

int main(int argc, char** argv) {
    const bool emulated = argc == 4 && std::string_view(argv[1]) == "--emulated";
    if (emulated) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: jni_driver [--emulated] LIBRARY TRANSCRIPTS\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::ifstream file(argv[2]);
    if (!file) {
        std::fprintf(stderr, "jni_driver: FAILED: cannot read %s\n", argv[2]);
        return 1;
    }
    transcripts = nlohmann::json::parse(file);
    keys = keysFrom(transcripts);
    static const Natives loaded = load(argv[1]);
    natives = &loaded;

    int passed = 0;
    int skipped = 0;
    std::vector<std::string> failed;
    for (const Case& c : allCases()) {
        if (emulated && c.notUnderEmulation) {
            ++skipped;
            std::printf("skipped %s: under emulation, since %s\n", c.name.c_str(), c.notUnderEmulation);
            continue;
        }
        Java java;
        try {
            c.run(java);
            ++passed;
            std::printf("ok      %s\n", c.name.c_str());
        } catch (const Failed& failure) {
            failed.push_back(c.name);
            std::printf("FAILED  %s: %s\n", c.name.c_str(), failure.reason.c_str());
        }
    }
    for (const auto& name : failed) std::printf("failed case: %s\n", name.c_str());
    std::printf("%d passed, %zu failed, %d skipped\n", passed, failed.size(), skipped);
    return failed.empty() ? 0 : 1;
}
