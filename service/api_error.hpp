#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>

#include "error_codes.hpp"

namespace vk::service {

// Every failure the service reports is one of these. It names its code, never an HTTP
// status: the HTTP layer looks the status up in the table of error codes and turns the
// error into the JSON body in exactly one place.
struct ApiError {
  ErrorCode code = ErrorCode::internal;
  std::string message = {};          // a sentence meant for a person; empty: the code's text
  nlohmann::json details = nullptr;  // left out of the body while null
  int retry_after_seconds = 0;       // sent as Retry-After when positive
};

ApiError validation_error(std::string field, std::string message);
ApiError invalid_json(std::string message);
ApiError unauthorized();
ApiError not_found(std::string message);
ApiError internal_error();
ApiError startup_error(std::string message);

int http_status(const ApiError& error);
// The error body: { "error": …, "code": …, "details"?: … }.
nlohmann::json error_body(const ApiError& error);

// A value or the reason there is none. Small on purpose: std::expected is C++23.
template <class T, class E = ApiError>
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

// For operations that yield nothing but may fail.
struct Done {};
using Status = Result<Done>;

}  // namespace vk::service
