#pragma once

#include <string_view>

namespace vk::service {

// Every error the service answers. Each has exactly one HTTP status, one name on the wire
// and a text for the person when the error carries none of its own: see error_codes.cpp.
enum class ErrorCode {
  bad_request,
  validation_error,
  invalid_json,
  unauthorized,
  invalid_credentials,
  email_not_verified,
  device_revoked,
  not_found,
  method_not_allowed,
  username_taken,
  payload_too_large,
  unsupported_encoding,
  headers_too_large,
  rate_limited,
  qbank_not_owned,
  already_answered,
  test_suspended,
  test_ended,
  test_not_ended,
  too_many_open_tests,
  nothing_to_undo,
  note_exists,
  note_conflict,
  internal,
  unavailable,  // the database cannot be reached or used for the moment
  startup,      // never answered: the service did not start
};

struct ErrorCodeInfo {
  ErrorCode code;
  int status;
  std::string_view name;  // UPPER_SNAKE, the body's "code"
  std::string_view text;  // the body's "error" when the error brings no message
};

const ErrorCodeInfo& error_code_info(ErrorCode code);

}  // namespace vk::service
