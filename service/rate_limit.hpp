#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vk::service {

// Failed sign-ins allowed per key (an account, a client address) before further
// attempts are refused for a while.
struct LoginLimit {
  int max_failures = 5;
  std::int64_t window_ms = 15 * 60 * 1000;
  std::int64_t lockout_ms = 15 * 60 * 1000;
  // An attempt still being checked after this long was cut off (the process stopped
  // mid-hash): it no longer holds other attempts back.
  std::int64_t pending_ms = 60 * 1000;
};

// Milliseconds until another attempt may be made, 0 when one may be made now.
// `failures` are the times of this key's failed attempts, in any order; those older than
// history_ms() can no longer matter.
std::int64_t lockout_remaining_ms(const LoginLimit& limit, std::span<const std::int64_t> failures,
                                  std::int64_t now_ms);

inline std::int64_t history_ms(const LoginLimit& limit) {
  return limit.window_ms + limit.lockout_ms;
}

// How long an attempt waits when only attempts still being checked hold it back.
inline constexpr std::int64_t kCrowdedWaitMs = 1000;
inline constexpr std::string_view kCrowdedMessage =
    "Too many sign-in attempts at once. Try again in a moment.";

// Whole seconds for Retry-After, never 0 while locked.
int retry_after_seconds(std::int64_t remaining_ms);

// "Too many failed sign-in attempts. Try again in 15 minutes."
std::string lockout_message(int retry_after_seconds);

}  // namespace vk::service
