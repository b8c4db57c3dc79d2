#include "rate_limit.hpp"

#include <algorithm>
#include <vector>

namespace vk::service {

std::int64_t lockout_remaining_ms(const LoginLimit& limit, std::span<const std::int64_t> failures,
                                  std::int64_t now_ms) {
  std::vector<std::int64_t> times(failures.begin(), failures.end());
  std::sort(times.begin(), times.end());
  // A lock starts at each failure that completes max_failures within one window and
  // lasts its full length from there, however long ago the first of them was. Judging by
  // the window before `now` instead would lift the lock as soon as the oldest failure
  // aged out, long before the time announced in Retry-After.
  std::int64_t locked_until = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < times.size(); ++last) {
    while (times[first] <= times[last] - limit.window_ms) ++first;
    if (static_cast<std::int64_t>(last - first + 1) >= limit.max_failures) {
      locked_until = std::max(locked_until, times[last] + limit.lockout_ms);
    }
  }
  return std::max<std::int64_t>(0, locked_until - now_ms);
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
