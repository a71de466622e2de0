// Expected<T, E>: the value of an operation or the failure that stopped it.
// Failures are values everywhere below the JNI boundary; nothing throws.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/fatal.hpp"

namespace vorn {

// Failure<E> marks a failure at the point of return: `return Failure{err};`.
template <class E>
struct Failure {
    E error;
};
template <class E>
Failure(E) -> Failure<E>;

// Invariant: holds exactly one of a value and a failure. value() and error()
// check which, and asking for the one it does not hold is a broken invariant
// that ends the process, never undefined behaviour.
template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F, std::enable_if_t<std::is_convertible_v<F, E>, int> = 0>
    Expected(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return *held<0>(); }
    const T& value() const& { return *held<0>(); }
    T&& value() && { return std::move(*held<0>()); }
    T* operator->() { return held<0>(); }
    T& operator*() & { return value(); }

    const E& error() const& { return *held<1>(); }
    E&& error() && { return std::move(*held<1>()); }

private:
    template <std::size_t I>
    auto* held() {
        auto* alternative = std::get_if<I>(&v_);
        if (alternative == nullptr) {
            fatalInvariant(I == 0 ? "a result's value is read only after success"
                                  : "a result's failure is read only after failure");
        }
        return alternative;
    }
    template <std::size_t I>
    const auto* held() const {
        return const_cast<Expected*>(this)->template held<I>();
    }

    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <class F, std::enable_if_t<std::is_convertible_v<F, E>, int> = 0>
    Expected(Failure<F> f) : e_(E(std::move(f.error))) {}

    bool ok() const noexcept { return !e_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    const E& error() const& { return *failure(); }
    E&& error() && { return std::move(*failure()); }

private:
    E* failure() {
        if (!e_) fatalInvariant("a result's failure is read only after failure");
        return &*e_;
    }
    const E* failure() const { return const_cast<Expected*>(this)->failure(); }

    std::optional<E> e_;
};

}  // namespace vorn
