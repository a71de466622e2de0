/*
 * Fills a JNI function table with stubs that abort, then puts working functions into the slots the
 * library uses, so native code runs against it through an ordinary JNIEnv pointer. Each working
 * function gets back to its FakeJvm from that pointer, and all but exceptionCheck go through
 * noteCall first, which judges the call by the state earlier calls left. A jbyteArray is the
 * address of a block on one list, freed at destruction. The single pending exception is shared by
 * the failing paths, ThrowNew and tests that set it directly.
 */
#include "support/fake_jni.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace vorn::test {

namespace {

// unexpected stands in every slot the library has no use for: whatever the
// slot's arguments, the call ends the process naming it. The reserved slots
// at the start of the table get one too; nothing calls them.
template <std::size_t Slot>
void unexpected() {
    std::fprintf(stderr, "FakeJvm: the library called JNIEnv function slot %zu, which it does not use\n", Slot);
    std::abort();
}

template <class Table, std::size_t... Slots>
void fillWithUnexpected(Table& table, std::index_sequence<Slots...>) {
    // The copy below needs a table made of pointers alone, one per index; then a stub's number is
    // its entry's position, counted from 0.
    static_assert(sizeof(Table) == sizeof(void*) * sizeof...(Slots));
    void* const slots[] = {reinterpret_cast<void*>(&unexpected<Slots>)...};
    std::memcpy(&table, slots, sizeof slots);
}

// The classes this environment knows, each standing for itself as a jclass.
struct JavaClass {
    const char* name;
};
// FindClass fails for a name missing here just as when findClassFails is set, so a class the
// library newly looks up must be added.
JavaClass CLASSES[] = {
    {"java/lang/IllegalStateException"},
    {"java/lang/OutOfMemoryError"},
    {"java/lang/NoClassDefFoundError"},
    {"java/lang/ArrayIndexOutOfBoundsException"},
};

jclass classNamed(std::string_view name) {
    for (JavaClass& c : CLASSES) {
        if (name == c.name) return reinterpret_cast<jclass>(&c);
    }
    return nullptr;
}

// Takes only a jclass that classNamed gave, since the cast back is unchecked.
const char* nameOf(jclass type) { return reinterpret_cast<JavaClass*>(type)->name; }

}  // namespace

// A Java array: this header, then the bytes it holds, in one malloc'd
// block. Only a claimed array holds fewer than its length.
struct FakeJvm::JavaArray {
    JavaArray* next;
    std::size_t length;
    std::size_t held;
    jbyte* bytes() noexcept { return reinterpret_cast<jbyte*>(this + 1); }
};

FakeJvm::FakeJvm() {
    // The stubs go in first; filling afterwards would overwrite the working functions.
    fillWithUnexpected(table_, std::make_index_sequence<sizeof(Table) / sizeof(void*)>());
    table_.GetArrayLength = getArrayLength;
    table_.GetByteArrayRegion = getByteArrayRegion;
    table_.NewByteArray = newByteArray;
    table_.SetByteArrayRegion = setByteArrayRegion;
    table_.ExceptionCheck = exceptionCheck;
    table_.FindClass = findClass;
    table_.ThrowNew = throwNew;
    holder_.env.functions = &table_;
    holder_.jvm = this;
}

// Misuse is judged before anything is released, and the list head moves on before its block is
// freed.
FakeJvm::~FakeJvm() {
    std::vector<std::string> untaken = takeMisuse();
    if (!untaken.empty()) {
        std::fprintf(stderr, "FakeJvm: JNI misuse that no test took:\n");
        for (const std::string& line : untaken) std::fprintf(stderr, "  %s\n", line.c_str());
        std::abort();
    }
    while (arrays_ != nullptr) std::free(std::exchange(arrays_, arrays_->next));
}

FakeJvm::JavaArray* FakeJvm::newJavaArray(std::size_t length, std::size_t held) {
    // calloc zeroes the bytes, as Java does for a new array; with `held` 0 the block is the header
    // alone.
    auto* made = static_cast<JavaArray*>(std::calloc(1, sizeof(JavaArray) + held));
    if (made == nullptr) {
        std::fprintf(stderr, "FakeJvm: no memory for a Java array of %zu bytes\n", held);
        std::abort();
    }
    made->next = arrays_;
    made->length = length;
    made->held = held;
    arrays_ = made;
    return made;
}

jbyteArray FakeJvm::array(std::span<const uint8_t> bytes) {
    JavaArray* made = newJavaArray(bytes.size(), bytes.size());
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(made->bytes(), bytes.data(), bytes.size());
    return reinterpret_cast<jbyteArray>(made);
}

jbyteArray FakeJvm::claimedArray(jsize length) {
    return reinterpret_cast<jbyteArray>(newJavaArray(static_cast<std::size_t>(length), 0));
}

std::vector<uint8_t> FakeJvm::bytesOf(jbyteArray array) const {
    if (array == nullptr) return {};
    JavaArray* a = arrayOf(array);
    const auto* bytes = reinterpret_cast<const uint8_t*>(a->bytes());
    return {bytes, bytes + a->held};
}

void FakeJvm::throwPending(const char* className, const char* message) {
    // Only the pointer is kept, so the class name must outlive the pending state; the message is
    // copied and cut to 255 characters.
    pendingClass_ = className;
    std::snprintf(pendingMessage_, sizeof pendingMessage_, "%s", message);
}

void FakeJvm::clearPending() noexcept {
    pendingClass_ = nullptr;
    pendingMessage_[0] = '\0';
}

std::vector<std::string> FakeJvm::takeMisuse() {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < misuseCount_; ++i) {
        const Misuse& m = misuse_[i];
        lines.push_back(m.pendingClass != nullptr
                            ? std::string(m.call) + " called with an exception pending (" + m.pendingClass + ")"
                            : std::string(m.call) + " called after " + m.after + " without an exception check");
    }
    // A full record cannot tell exactly 64 misuses from more, hence "perhaps".
    if (misuseCount_ == MAX_RECORDED) lines.push_back("and perhaps more, not recorded");
    misuseCount_ = 0;
    return lines;
}

// A missing check is reported once: after NewByteArray, an unchecked GetArrayLength is recorded
// and resets unchecked_, so a following SetByteArrayRegion is not. A pending exception, by
// contrast, marks every later call until it is cleared.
void FakeJvm::noteCall(const char* name, MayRaise mayRaise) {
    if ((pendingClass_ != nullptr || unchecked_ != nullptr) && misuseCount_ < MAX_RECORDED) {
        misuse_[misuseCount_++] = {name, pendingClass_, unchecked_};
    }
    unchecked_ = mayRaise == MayRaise::Yes ? name : nullptr;
}

jsize FakeJvm::getArrayLength(JNIEnv* env, jarray array) {
    of(env).noteCall("GetArrayLength");
    return static_cast<jsize>(arrayOf(array)->length);
}

jbyte* FakeJvm::region(jbyteArray array, jsize start, jsize length) {
    JavaArray* a = arrayOf(array);
    // The bound is `held`, not `length`: with 32 bytes held, start 30 and length 2 pass, length 3
    // fails. Negatives are refused first because the casts would turn them into huge values.
    if (start < 0 || length < 0 || static_cast<std::size_t>(start) + static_cast<std::size_t>(length) > a->held) {
        throwPending("java/lang/ArrayIndexOutOfBoundsException");
        return nullptr;
    }
    return a->bytes() + start;
}

void FakeJvm::getByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length, jbyte* into) {
    FakeJvm& jvm = of(env);
    jvm.noteCall("GetByteArrayRegion");
    if (jbyte* from = jvm.region(array, start, length); from != nullptr && length > 0) {
        std::memcpy(into, from, static_cast<std::size_t>(length));
    }
}

jbyteArray FakeJvm::newByteArray(JNIEnv* env, jsize length) {
    FakeJvm& jvm = of(env);
    jvm.noteCall("NewByteArray", MayRaise::Yes);
    switch (jvm.newArray) {
        case NewArray::RunsOutOfMemory: jvm.throwPending("java/lang/OutOfMemoryError", "Java heap space"); return nullptr;
        case NewArray::GivesNull: return nullptr;
        case NewArray::Works: break;
    }
    const auto size = static_cast<std::size_t>(length);
    return reinterpret_cast<jbyteArray>(jvm.newJavaArray(size, size));
}

void FakeJvm::setByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length, const jbyte* from) {
    FakeJvm& jvm = of(env);
    jvm.noteCall("SetByteArrayRegion");
    // Set before the bounds check, so the source is known even when the copy is refused.
    jvm.lastRegionSource = from;
    if (jbyte* into = jvm.region(array, start, length); into != nullptr && length > 0) {
        std::memcpy(into, from, static_cast<std::size_t>(length));
    }
}

jboolean FakeJvm::exceptionCheck(JNIEnv* env) {
    FakeJvm& jvm = of(env);
    // Asking settles the unchecked call but leaves the exception pending; noteCall is bypassed
    // because JNI allows this call at that point.
    jvm.unchecked_ = nullptr;
    return jvm.pending() ? JNI_TRUE : JNI_FALSE;
}

jclass FakeJvm::findClass(JNIEnv* env, const char* name) {
    FakeJvm& jvm = of(env);
    jvm.noteCall("FindClass", MayRaise::Yes);
    jclass found = jvm.findClassFails ? nullptr : classNamed(name);
    if (found == nullptr) jvm.throwPending("java/lang/NoClassDefFoundError", name);
    return found;
}

jint FakeJvm::throwNew(JNIEnv* env, jclass type, const char* message) {
    FakeJvm& jvm = of(env);
    // Noted before the new exception is set, so ThrowNew is a misuse only if one was already
    // pending or unchecked.
    jvm.noteCall("ThrowNew");
    jvm.throwPending(nameOf(type), message);
    return 0;
}

}  // namespace vorn::test
