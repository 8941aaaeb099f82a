// Result<T, E>: the value of a fallible operation, or the error that stopped it.
//
//   Result<int, QuomError> parse(std::string_view text);
//   Result<void, QuomError> apply() {
//     int n = QUOM_TRY(parse("12"));   // returns the error early
//     if (n < 0) return err(QuomError::ArgErr{"negative"});
//     return {};
//   }
//
// Errors are wrapped in Err<E> on the way in, so T and E may be the same type.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/panic.h"

namespace quom {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T>
struct IsErr : std::false_type {};
template <class E>
struct IsErr<Err<E>> : std::true_type {};

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !IsErr<std::decay_t<U>>::value &&
           !std::is_same_v<std::decay_t<U>, Result>) Result(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Err<F> e)
      : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return check_value(), std::get<0>(v_); }
  const T& value() const& { return check_value(), std::get<0>(v_); }
  T&& value() && { return check_value(), std::get<0>(std::move(v_)); }

  E& error() & { return check_error(), std::get<1>(v_); }
  const E& error() const& { return check_error(), std::get<1>(v_); }
  E&& error() && { return check_error(), std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  friend bool operator==(const Result& a, const Result& b) = default;

 private:
  void check_value() const {
    if (!ok()) QUOM_PANIC("called value() on an error Result");
  }
  void check_error() const {
    if (ok()) QUOM_PANIC("called error() on an ok Result");
  }

  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Success holds no error: every call on the engine's paths returns one, so success costs no
  // error value to build or to destroy.
  Result() = default;
  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Err<F> e) : error_(std::move(e.error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (!ok()) QUOM_PANIC("called value() on an error Result");
  }
  E& error() & { return check_error(), *error_; }
  const E& error() const& { return check_error(), *error_; }
  E&& error() && { return check_error(), std::move(*error_); }

  friend bool operator==(const Result& a, const Result& b) = default;

 private:
  void check_error() const {
    if (ok()) QUOM_PANIC("called error() on an ok Result");
  }

  std::optional<E> error_;
};

}  // namespace quom

// Evaluates a Result expression; on error returns it from the enclosing function, otherwise yields
// the value (nothing for Result<void, E>). The error converts to the enclosing function's error
// type.
#define QUOM_TRY(expr)                                                     \
  ({                                                                       \
    auto quom_try_result_ = (expr);                                        \
    if (!quom_try_result_.ok())                                            \
      return ::quom::Err<typename decltype(quom_try_result_)::error_type>{ \
          std::move(quom_try_result_).error()};                            \
    std::move(quom_try_result_).value();                                   \
  })
