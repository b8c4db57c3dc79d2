#include "rate_limit.hpp"

#include <algorithm>

namespace vk::service {

std::int64_t lockout_remaining_ms(const LoginLimit& limit, std::span<const std::int64_t> failures,
                                  std::int64_t now_ms) {
  std::int64_t since = now_ms - limit.window_ms;
  std::int64_t recent = 0;
  std::int64_t latest = 0;
  for (std::int64_t at : failures) {
    if (at <= since) continue;
    ++recent;
    latest = std::max(latest, at);
  }
  if (recent < limit.max_failures) return 0;
  // The lock runs from the failure that reached the limit (or a later one), so each
  // further failure made after a lock expires starts a fresh one.
  return std::max<std::int64_t>(0, latest + limit.lockout_ms - now_ms);
}

int retry_after_seconds(std::int64_t remaining_ms) {
  if (remaining_ms <= 0) return 0;
  return static_cast<int>((remaining_ms + 999) / 1000);
}

std::string lockout_message(int seconds) {
  std::string wait;
  if (seconds < 60) {
    wait = seconds == 1 ? "1 second" : std::to_string(seconds) + " seconds";
  } else {
    int minutes = (seconds + 59) / 60;
    wait = minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes";
  }
  return "Too many failed sign-in attempts. Try again in " + wait + ".";
}

}  // namespace vk::service
