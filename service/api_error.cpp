#include "api_error.hpp"

namespace vk::service {

ApiError validation_error(std::string field, std::string message) {
  return ApiError{.status = 400,
                  .code = "VALIDATION_ERROR",
                  .message = std::move(message),
                  .details = {{"field", std::move(field)}}};
}

ApiError invalid_json(std::string message) {
  return ApiError{.status = 400, .code = "INVALID_JSON", .message = std::move(message)};
}

ApiError unauthorized() {
  return ApiError{.status = 401,
                  .code = "UNAUTHORIZED",
                  .message = "Your session has ended. Please sign in again."};
}

ApiError not_found(std::string message) {
  return ApiError{.status = 404, .code = "NOT_FOUND", .message = std::move(message)};
}

ApiError internal_error() {
  return ApiError{.status = 500,
                  .code = "INTERNAL",
                  .message = "Something went wrong on our side. Please try again."};
}

nlohmann::json error_body(const ApiError& error) {
  nlohmann::json body = {{"error", error.message}, {"code", error.code}};
  if (!error.details.is_null()) body["details"] = error.details;
  return body;
}

}  // namespace vk::service
