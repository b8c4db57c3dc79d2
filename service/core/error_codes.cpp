/*
 * Holds the one table that maps each error code to its HTTP status, wire name and default text,
 * and looks codes up in it. The table has one entry for every enumerator, in the enum's own order.
 * A lookup is a linear search over 26 entries, which is cheap at this size. The table is constexpr
 * in an anonymous namespace, so the references it hands out stay valid for the whole run.
 */
#include "error_codes.hpp"

#include <array>

namespace vk::service {

namespace {

// The one table of error codes. Texts that depend on a limit are made where the limit is
// known, from the same constant the rule uses (validation.cpp, server.cpp).
constexpr std::array kErrorCodes = {
    ErrorCodeInfo{ErrorCode::bad_request, 400, "BAD_REQUEST",
                  "The request could not be understood."},
    ErrorCodeInfo{ErrorCode::validation_error, 400, "VALIDATION_ERROR",
                  "The request is not valid."},
    ErrorCodeInfo{ErrorCode::invalid_json, 400, "INVALID_JSON",
                  "The request body is not valid JSON."},
    ErrorCodeInfo{ErrorCode::unauthorized, 401, "UNAUTHORIZED",
                  "Your session has ended. Please sign in again."},
    ErrorCodeInfo{ErrorCode::invalid_credentials, 401, "INVALID_CREDENTIALS",
                  "Invalid email/username or password."},
    ErrorCodeInfo{ErrorCode::email_not_verified, 403, "EMAIL_NOT_VERIFIED",
                  "Verify your email address before signing in: open the link in the email we "
                  "sent you."},
    ErrorCodeInfo{ErrorCode::device_revoked, 403, "DEVICE_REVOKED",
                  "This account is now signed in on another device."},
    ErrorCodeInfo{ErrorCode::not_found, 404, "NOT_FOUND", "There is nothing at this address."},
    ErrorCodeInfo{ErrorCode::method_not_allowed, 405, "METHOD_NOT_ALLOWED",
                  "This endpoint does not accept this method."},
    ErrorCodeInfo{ErrorCode::username_taken, 409, "USERNAME_TAKEN",
                  "That username is already taken."},
    ErrorCodeInfo{ErrorCode::payload_too_large, 413, "PAYLOAD_TOO_LARGE",
                  "The request body is too large."},
    ErrorCodeInfo{ErrorCode::unsupported_encoding, 415, "UNSUPPORTED_ENCODING",
                  "The request body's encoding is not supported."},
    ErrorCodeInfo{ErrorCode::headers_too_large, 431, "HEADERS_TOO_LARGE",
                  "The request headers are too large."},
    ErrorCodeInfo{ErrorCode::rate_limited, 429, "RATE_LIMITED",
                  "Too many requests. Try again later."},
    ErrorCodeInfo{ErrorCode::qbank_not_owned, 403, "QBANK_NOT_OWNED",
                  "Add this QBank to your library before you study it."},
    ErrorCodeInfo{ErrorCode::already_answered, 409, "ALREADY_ANSWERED",
                  "This question already has an answer in this test."},
    ErrorCodeInfo{ErrorCode::test_suspended, 409, "TEST_SUSPENDED",
                  "This test is suspended. Resume it to go on."},
    ErrorCodeInfo{ErrorCode::test_ended, 409, "TEST_ENDED", "This test has ended."},
    ErrorCodeInfo{ErrorCode::test_not_ended, 409, "TEST_NOT_ENDED",
                  "The review opens once the test has ended."},
    ErrorCodeInfo{ErrorCode::too_many_open_tests, 429, "TOO_MANY_OPEN_TESTS",
                  "You have too many tests that haven’t ended. End one before you create "
                  "another."},
    ErrorCodeInfo{ErrorCode::nothing_to_undo, 409, "NOTHING_TO_UNDO",
                  "This card has no review to take back."},
    ErrorCodeInfo{ErrorCode::note_exists, 409, "NOTE_EXISTS", "This question already has a note."},
    ErrorCodeInfo{ErrorCode::note_conflict, 409, "NOTE_CONFLICT",
                  "This note was changed elsewhere since you opened it. Keep the text you want "
                  "and save again."},
    ErrorCodeInfo{ErrorCode::internal, 500, "INTERNAL",
                  "Something went wrong on our side. Please try again."},
    ErrorCodeInfo{ErrorCode::unavailable, 503, "UNAVAILABLE",
                  "The service is briefly unavailable. Please try again in a moment."},
    ErrorCodeInfo{ErrorCode::startup, 500, "STARTUP", "The service could not start."},
};

}  // namespace

// Returns a reference into the static table, so callers may hold the name and text views without
// copying them.
const ErrorCodeInfo& error_code_info(ErrorCode code) {
  // Matching on each entry's code, not its position, keeps the lookup correct even if the table's
  // order changed.
  for (const ErrorCodeInfo& info : kErrorCodes) {
    if (info.code == code) return info;
  }
  // Reached only for a code with no entry. Indexing by the value of internal works because the
  // table keeps the enum's order: internal is enumerator 23 and also entry 23. Inserting an entry
  // out of order would break this fallback.
  return kErrorCodes[static_cast<std::size_t>(ErrorCode::internal)];
}

}  // namespace vk::service
