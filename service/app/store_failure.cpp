/*
 * Maps a store error for the request: an unavailable database becomes a retryable unavailable
 * error, anything else an internal error.
 */
#include "store_failure.hpp"

namespace vk::service {

ApiError store_failure(const StoreError& error) {
  if (error.kind == StoreError::Kind::unavailable) {
    return ApiError{.code = ErrorCode::unavailable,
                    .retry_after_seconds = kUnavailableRetryAfterSeconds};
  }
  return internal_error();
}

}  // namespace vk::service
