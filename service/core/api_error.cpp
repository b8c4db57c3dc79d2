/*
 * Builds the service's errors and turns any error into its HTTP status and JSON body. Both read
 * the single table of error codes, so a code's status, wire name and default text come from one
 * place.
 */
#include "api_error.hpp"

namespace vk::service {

// The offending field goes under "details", so the body names it as { "field": … }.
ApiError validation_error(std::string field, std::string message) {
  return ApiError{.code = ErrorCode::validation_error,
                  .message = std::move(message),
                  .details = {{"field", std::move(field)}}};
}

ApiError invalid_json(std::string message) {
  return ApiError{.code = ErrorCode::invalid_json, .message = std::move(message)};
}

ApiError unauthorized() { return ApiError{.code = ErrorCode::unauthorized}; }

ApiError not_found(std::string message) {
  return ApiError{.code = ErrorCode::not_found, .message = std::move(message)};
}

ApiError internal_error() { return ApiError{.code = ErrorCode::internal}; }

ApiError startup_error(std::string message) {
  return ApiError{.code = ErrorCode::startup, .message = std::move(message)};
}

int http_status(const ApiError& error) { return error_code_info(error.code).status; }

nlohmann::json error_body(const ApiError& error) {
  const ErrorCodeInfo& info = error_code_info(error.code);
  // An empty message falls back to the table's text for the code, and "code" is always the table's
  // wire name.
  nlohmann::json body = {{"error", error.message.empty() ? info.text : error.message},
                         {"code", info.name}};
  // Details are sent only when set; they default to null.
  if (!error.details.is_null()) body["details"] = error.details;
  return body;
}

}  // namespace vk::service
