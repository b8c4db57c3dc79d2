#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vk::service {

// Failed sign-ins. Strangers can lock only themselves out: failures count per account and
// client address together (a hard lock, for that address only) and per client address
// (across names). The account as a whole, whatever the addresses, is only slowed down:
// beyond max_failures each further failure doubles the wait before the next attempt, from
// slow_down_ms up to slow_down_cap_ms, and a device that has signed in to the account
// before skips that wait.
struct LoginLimit {
  int max_failures = 5;           // per account and address, and per account
  int address_max_failures = 20;  // per address, whatever the names
  std::int64_t window_ms = 15 * 60 * 1000;
  std::int64_t lockout_ms = 15 * 60 * 1000;
  std::int64_t slow_down_ms = 1000;
  std::int64_t slow_down_cap_ms = 60 * 1000;
  // An attempt still being checked after this long was cut off (the process stopped
  // mid-hash): it no longer holds other attempts back.
  std::int64_t pending_ms = 60 * 1000;
};

// Sign-ups, each of which costs a password hash and an e-mail: per client address and
// over all addresses, each in a sliding window.
struct SignupLimit {
  int per_address = 20;
  std::int64_t per_address_window_ms = 60 * 60 * 1000;
  int overall = 300;
  std::int64_t overall_window_ms = 10 * 60 * 1000;
};

// Milliseconds until another attempt may be made, 0 when one may be made now.
// `failures` are the times of this key's failed attempts, in any order; those older than
// history_ms() can no longer matter.
std::int64_t lockout_remaining_ms(const LoginLimit& limit, std::span<const std::int64_t> failures,
                                  std::int64_t now_ms);
// The same with another allowance than limit.max_failures.
std::int64_t lockout_remaining_ms(const LoginLimit& limit, int max_failures,
                                  std::span<const std::int64_t> failures, std::int64_t now_ms);
// The account-wide wait: as long as the latest failure's doubling delay has to run.
std::int64_t slow_down_remaining_ms(const LoginLimit& limit, std::span<const std::int64_t> failures,
                                    std::int64_t now_ms);
// Until fewer than `max` of `times` lie within the window before now.
std::int64_t window_remaining_ms(int max, std::int64_t window_ms,
                                 std::span<const std::int64_t> times, std::int64_t now_ms);

std::int64_t history_ms(const LoginLimit& limit);

// One failure of a key's history; pending while its password is still being checked.
struct FailureRecord {
  std::int64_t at_ms = 0;
  bool pending = false;
};

struct LoginVerdict {
  // Positive: refused for this much longer. When `crowded`, only attempts still being
  // checked hold this one back, and a moment's wait is enough.
  std::int64_t wait_ms = 0;
  bool crowded = false;
};

// The histories of the three keys of one sign-in. `account` is empty for a device that
// has signed in to the account before.
struct LoginHistories {
  std::span<const FailureRecord> pair = {};
  std::span<const FailureRecord> address = {};
  std::span<const FailureRecord> account = {};
};
LoginVerdict judge_login(const LoginLimit& limit, const LoginHistories& histories,
                         std::int64_t now_ms);

// The group a client address is counted in: an IPv4 address by itself, an IPv6 address
// by its /64 prefix (one home or office gets a whole /64), anything else as given.
std::string client_group(std::string_view address);

// How long an attempt waits when only attempts still being checked hold it back.
inline constexpr std::int64_t kCrowdedWaitMs = 1000;
inline constexpr std::string_view kCrowdedMessage =
    "Too many sign-in attempts at once. Try again in a moment.";

// Whole seconds for Retry-After, never 0 while locked.
int retry_after_seconds(std::int64_t remaining_ms);

// "15 minutes", "1 second".
std::string wait_text(int retry_after_seconds);
// "Too many failed sign-in attempts. Try again in 15 minutes."
std::string lockout_message(int retry_after_seconds);

}  // namespace vk::service
