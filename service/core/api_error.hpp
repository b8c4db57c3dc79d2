#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "error_codes.hpp"
#include "result.hpp"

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

// An error as it goes out: its status from the table of error codes, and the one JSON
// body every error has: { "error": …, "code": …, "details"?: … }.
int http_status(const ApiError& error);
nlohmann::json error_body(const ApiError& error);

// What a request's work gives: a value, or the error its answer reports.
template <class T, class E = ApiError>
class Result;
using Status = Result<Done>;

}  // namespace vk::service
