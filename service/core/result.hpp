#pragma once

#include <utility>
#include <variant>

namespace vk::service {

// For operations that yield nothing but may fail.
struct Done {};

// A value or the reason there is none. Small on purpose: std::expected is C++23. The
// error type has no default here: each layer names its own (ApiError, StoreError).
template <class T, class E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(state_); }
  E take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

}  // namespace vk::service

// The one way an error travels up: `name` is declared as the Result of `expr`, and when
// that holds an error, the calling function returns it (as it is, or through `map`).
// NOLINTBEGIN(bugprone-macro-parentheses): `name` is declared, never evaluated.
#define VK_TRY(name, expr) \
  auto name = (expr);      \
  if (!name) return std::move(name).take_error()
#define VK_TRY_OR(name, expr, map) \
  auto name = (expr);              \
  if (!name) return (map)(std::move(name).take_error())
// NOLINTEND(bugprone-macro-parentheses)
