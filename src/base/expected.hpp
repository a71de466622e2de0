// Expected<T, E>: the value of an operation or the failure that stopped it.
// Failures are values everywhere below the JNI boundary; nothing throws.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn {

// Failure<E> marks a failure at the point of return: `return Failure{err};`.
template <class E>
struct Failure {
    E error;
};
template <class E>
Failure(E) -> Failure<E>;

template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F, std::enable_if_t<std::is_convertible_v<F, E>, int> = 0>
    Expected(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return *std::get_if<0>(&v_); }
    const T& value() const& { return *std::get_if<0>(&v_); }
    T&& value() && { return std::move(*std::get_if<0>(&v_)); }
    T* operator->() { return std::get_if<0>(&v_); }
    T& operator*() & { return value(); }

    const E& error() const& { return *std::get_if<1>(&v_); }
    E&& error() && { return std::move(*std::get_if<1>(&v_)); }

private:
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

    const E& error() const& { return *e_; }
    E&& error() && { return std::move(*e_); }

private:
    std::optional<E> e_;
};

}  // namespace vorn
