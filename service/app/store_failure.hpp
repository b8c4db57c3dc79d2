#pragma once

#include "api_error.hpp"
#include "database.hpp"

namespace vk::service {

// What a failure of the store means for the request that met it. The database out of
// reach or unusable for the moment is no fault of the request: the client is told to come
// back (503 with Retry-After), and the service heals once the database returns. Anything
// else is ours, logged with its details where it happened: the person is told only that
// something went wrong on our side.
ApiError store_failure(const StoreError& error);

inline constexpr int kUnavailableRetryAfterSeconds = 5;

}  // namespace vk::service
