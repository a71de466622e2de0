// Expected<T, E>: the value of an operation or the failure that stopped it.
// Failures are values everywhere below the JNI boundary; nothing throws.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/always_inline.hpp"
#include "base/fatal.hpp"

namespace vorn {

// Failure<E> marks a failure at the point of return: `return Failure{err};`.
template <class E>
struct Failure {
    E error;
};
template <class E>
Failure(E) -> Failure<E>;

// ErrorSlot<E> holds at most one failure of a result. A failure that owns
// memory (a NativeError's text) is kept on the heap, made only when the
// failure happens, so that a result on its way to success is a value and a
// null pointer, which the compiler keeps in registers (a std::string in
// place would take its own address, and keep the whole result in memory);
// a failure that is a plain value (an engine Error) is kept in place.
// A slot moved from still holds a failure if it held one (its error moved
// into a box of the new slot's own), since a result's state is whether its
// slot holds one: a result moved from is then still a failure, and never
// destroys a value it does not have.
template <class E, bool BOXED = !std::is_trivially_copyable_v<E>>
class ErrorSlot;

template <class E>
class ErrorSlot<E, true> {
    static_assert(std::is_nothrow_move_constructible_v<E>);

public:
    VORN_ALWAYS_INLINE ErrorSlot() noexcept = default;
    VORN_ALWAYS_INLINE ErrorSlot(const ErrorSlot& other) : error_(other.error_ ? box(E(*other.error_)) : nullptr) {}
    VORN_ALWAYS_INLINE ErrorSlot(ErrorSlot&& other) noexcept
        : error_(other.error_ ? box(std::move(*other.error_)) : nullptr) {}
    ErrorSlot& operator=(const ErrorSlot& other) {
        if (this != &other) *this = ErrorSlot(other);
        return *this;
    }
    VORN_ALWAYS_INLINE ErrorSlot& operator=(ErrorSlot&& other) noexcept {
        if (this != &other) error_ = other.error_ ? box(std::move(*other.error_)) : nullptr;
        return *this;
    }
    VORN_ALWAYS_INLINE ~ErrorSlot() { error_.reset(); }

    VORN_ALWAYS_INLINE bool holds() const noexcept { return error_ != nullptr; }
    VORN_ALWAYS_INLINE void emplace(E&& error) { error_ = box(std::move(error)); }
    VORN_ALWAYS_INLINE E* get() noexcept { return error_.get(); }

private:
    // box moves `error` to the heap, out of line: once for every failure
    // and every move of one. Moving a NativeError allocates nothing but the
    // box, whose failure ends the process as any allocation's does.
    [[gnu::noinline, gnu::cold]] static std::unique_ptr<E> box(E&& error) noexcept {
        std::unique_ptr<E> boxed(new (std::nothrow) E(std::move(error)));
        if (!boxed) fatalInvariant("memory exhausted: no room for a failure");
        return boxed;
    }

    std::unique_ptr<E> error_;
};

template <class E>
class ErrorSlot<E, false> {
public:
    VORN_ALWAYS_INLINE ErrorSlot() noexcept {}
    VORN_ALWAYS_INLINE bool holds() const noexcept { return holds_; }
    VORN_ALWAYS_INLINE void emplace(E&& error) noexcept {
        std::construct_at(&error_, std::move(error));
        holds_ = true;
    }
    VORN_ALWAYS_INLINE E* get() noexcept { return &error_; }

private:
    union {
        E error_;
    };
    bool holds_ = false;
};

// Invariant: holds exactly one of a value and a failure. value() and error()
// check which, and asking for the one it does not hold is a broken invariant
// that ends the process, never undefined behaviour. Every member is inlined
// wherever it is called, cold paths included (base/always_inline.hpp).
template <class T, class E>
class [[nodiscard]] Expected {
public:
    VORN_ALWAYS_INLINE Expected(T value) { std::construct_at(&value_, std::move(value)); }
    template <class F, std::enable_if_t<std::is_convertible_v<F, E>, int> = 0>
    VORN_ALWAYS_INLINE Expected(Failure<F> f) {
        error_.emplace(E(std::move(f.error)));
    }
    VORN_ALWAYS_INLINE Expected(const Expected& other) : error_(other.error_) {
        if (ok()) std::construct_at(&value_, other.value_);
    }
    VORN_ALWAYS_INLINE Expected(Expected&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
        : error_(std::move(other.error_)) {
        if (ok()) std::construct_at(&value_, std::move(other.value_));
    }
    Expected& operator=(const Expected& other) {
        if (this != &other) {
            destroy();
            error_ = other.error_;
            if (ok()) std::construct_at(&value_, other.value_);
        }
        return *this;
    }
    Expected& operator=(Expected&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            destroy();
            error_ = std::move(other.error_);
            if (ok()) std::construct_at(&value_, std::move(other.value_));
        }
        return *this;
    }
    VORN_ALWAYS_INLINE ~Expected() { destroy(); }

    VORN_ALWAYS_INLINE bool ok() const noexcept { return !error_.holds(); }
    VORN_ALWAYS_INLINE explicit operator bool() const noexcept { return ok(); }

    VORN_ALWAYS_INLINE T& value() & { return *held(); }
    VORN_ALWAYS_INLINE const T& value() const& { return *held(); }
    VORN_ALWAYS_INLINE T&& value() && { return std::move(*held()); }
    VORN_ALWAYS_INLINE T* operator->() { return held(); }
    VORN_ALWAYS_INLINE T& operator*() & { return value(); }

    VORN_ALWAYS_INLINE const E& error() const& { return *failure(); }
    VORN_ALWAYS_INLINE E&& error() && { return std::move(*failure()); }

private:
    VORN_ALWAYS_INLINE T* held() {
        if (!ok()) [[unlikely]] fatalInvariant("a result's value is read only after success");
        return &value_;
    }
    VORN_ALWAYS_INLINE const T* held() const { return const_cast<Expected*>(this)->held(); }
    VORN_ALWAYS_INLINE E* failure() {
        if (ok()) [[unlikely]] fatalInvariant("a result's failure is read only after failure");
        return error_.get();
    }
    VORN_ALWAYS_INLINE const E* failure() const { return const_cast<Expected*>(this)->failure(); }

    VORN_ALWAYS_INLINE void destroy() noexcept {
        if (ok()) std::destroy_at(&value_);
    }

    union {
        T value_;  // alive exactly when no failure is held
    };
    ErrorSlot<E> error_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <class F, std::enable_if_t<std::is_convertible_v<F, E>, int> = 0>
    VORN_ALWAYS_INLINE Expected(Failure<F> f) {
        error_.emplace(E(std::move(f.error)));
    }

    VORN_ALWAYS_INLINE bool ok() const noexcept { return !error_.holds(); }
    VORN_ALWAYS_INLINE explicit operator bool() const noexcept { return ok(); }

    VORN_ALWAYS_INLINE const E& error() const& { return *failure(); }
    VORN_ALWAYS_INLINE E&& error() && { return std::move(*failure()); }

private:
    VORN_ALWAYS_INLINE E* failure() {
        if (ok()) [[unlikely]] fatalInvariant("a result's failure is read only after failure");
        return error_.get();
    }
    VORN_ALWAYS_INLINE const E* failure() const { return const_cast<Expected*>(this)->failure(); }

    ErrorSlot<E> error_;
};

}  // namespace vorn
