#include "rate_limit.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vk::service {

namespace {

std::vector<std::int64_t> sorted(std::span<const std::int64_t> times) {
  std::vector<std::int64_t> out(times.begin(), times.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::int64_t> times_of(std::span<const FailureRecord> records, bool with_pending) {
  std::vector<std::int64_t> times;
  for (const FailureRecord& record : records) {
    if (with_pending || !record.pending) times.push_back(record.at_ms);
  }
  return times;
}

}  // namespace

std::int64_t lockout_remaining_ms(const LoginLimit& limit, std::span<const std::int64_t> failures,
                                  std::int64_t now_ms) {
  return lockout_remaining_ms(limit, limit.max_failures, failures, now_ms);
}

std::int64_t lockout_remaining_ms(const LoginLimit& limit, int max_failures,
                                  std::span<const std::int64_t> failures, std::int64_t now_ms) {
  std::vector<std::int64_t> times = sorted(failures);
  // A lock starts at each failure that completes max_failures within one window and
  // lasts its full length from there, however long ago the first of them was. Judging by
  // the window before `now` instead would lift the lock as soon as the oldest failure
  // aged out, long before the time announced in Retry-After.
  std::int64_t locked_until = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < times.size(); ++last) {
    while (times[first] <= times[last] - limit.window_ms) ++first;
    if (static_cast<std::int64_t>(last - first + 1) >= max_failures) {
      locked_until = std::max(locked_until, times[last] + limit.lockout_ms);
    }
  }
  return std::max<std::int64_t>(0, locked_until - now_ms);
}

std::int64_t slow_down_remaining_ms(const LoginLimit& limit, std::span<const std::int64_t> failures,
                                    std::int64_t now_ms) {
  std::vector<std::int64_t> times = sorted(failures);
  // Each failure's delay depends on how many came within the window before it, so a
  // steady trickle of guesses keeps the account slow and a pause lets it recover.
  std::int64_t slow_until = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < times.size(); ++last) {
    while (times[first] <= times[last] - limit.window_ms) ++first;
    auto count = static_cast<std::int64_t>(last - first + 1);
    if (count < limit.max_failures) continue;
    std::int64_t delay = limit.slow_down_ms;
    for (std::int64_t doubling = count - limit.max_failures;
         doubling > 0 && delay < limit.slow_down_cap_ms; --doubling) {
      delay *= 2;
    }
    slow_until = std::max(slow_until, times[last] + std::min(delay, limit.slow_down_cap_ms));
  }
  return std::max<std::int64_t>(0, slow_until - now_ms);
}

std::int64_t window_remaining_ms(int max, std::int64_t window_ms,
                                 std::span<const std::int64_t> times, std::int64_t now_ms) {
  std::vector<std::int64_t> recent;
  for (std::int64_t at : times) {
    if (at > now_ms - window_ms) recent.push_back(at);
  }
  if (max <= 0 || static_cast<int>(recent.size()) < max) return 0;
  std::sort(recent.begin(), recent.end());
  // Room comes back when the one that filled the last free place leaves the window.
  return std::max<std::int64_t>(1, recent[recent.size() - max] + window_ms - now_ms);
}

std::int64_t history_ms(const LoginLimit& limit) {
  return limit.window_ms + std::max(limit.lockout_ms, limit.slow_down_cap_ms);
}

LoginVerdict judge_login(const LoginLimit& limit, const LoginHistories& histories,
                         std::int64_t now_ms) {
  LoginVerdict verdict;
  // The pair and the address lock after their allowance of failures.
  auto weigh = [&](std::span<const FailureRecord> history, int max) {
    auto remaining = [&](const std::vector<std::int64_t>& times) {
      return lockout_remaining_ms(limit, max, times, now_ms);
    };
    verdict.wait_ms = std::max(verdict.wait_ms, remaining(times_of(history, false)));
    // Were the pending ones all wrong, the limit would be reached: this attempt waits for
    // them to be checked, which takes a moment, not a lock's length.
    if (remaining(times_of(history, true)) > 0) verdict.crowded = true;
  };
  weigh(histories.pair, limit.max_failures);
  weigh(histories.address, limit.address_max_failures);
  if (verdict.wait_ms > 0) {
    verdict.crowded = false;
  } else if (verdict.crowded) {
    verdict.wait_ms = kCrowdedWaitMs;
  } else {
    // Attempts still being checked count as failed here: the answer will be a refusal
    // anyway, so nothing is gained by making this one wait for them.
    verdict.slowed_ms = slow_down_remaining_ms(limit, times_of(histories.account, true), now_ms);
  }
  return verdict;
}

std::string client_group(std::string_view address) {
  std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  std::array<char, INET6_ADDRSTRLEN> prefix{};
  if (::inet_ntop(AF_INET6, bytes.data(), prefix.data(), prefix.size()) == nullptr) return text;
  return std::string(prefix.data()) + "/64";
}

int retry_after_seconds(std::int64_t remaining_ms) {
  if (remaining_ms <= 0) return 0;
  return static_cast<int>((remaining_ms + 999) / 1000);
}

std::string wait_text(int seconds) {
  if (seconds < 60) return seconds == 1 ? "1 second" : std::to_string(seconds) + " seconds";
  int minutes = (seconds + 59) / 60;
  return minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes";
}

std::string lockout_message(int seconds) {
  return "Too many failed sign-in attempts. Try again in " + wait_text(seconds) + ".";
}

std::string slowed_message(int seconds) {
  return "Too many failed sign-in attempts on this account. If your password is right, we have "
         "emailed you a link that lets this device in: open it, then sign in again. Or try "
         "again in " +
         wait_text(seconds) + ".";
}

}  // namespace vk::service
