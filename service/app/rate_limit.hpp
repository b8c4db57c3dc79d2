#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace vk::service {

// Failed sign-ins. Strangers can lock only themselves out: failures count per account and
// client address together (a hard lock, for that address only) and per client address
// (across names). The account as a whole, whatever the addresses, is only slowed down:
// beyond max_failures each further failure doubles the wait before the next attempt, from
// slow_down_ms up to slow_down_cap_ms. A device that has signed in to the account before
// skips that wait and the per-address lock (everyone behind one NAT shares an address).
// A new device is mailed a sign-in link for the owner while the account is slowed.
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
  // The sign-in link: at most one mailed per account in link_gap_ms, so that it cannot be
  // used to flood the owner's inbox; it can be opened for link_ttl_ms, and once opened
  // lets its device past the slow-down for link_pass_ms.
  std::int64_t link_gap_ms = 5 * 60 * 1000;
  std::int64_t link_ttl_ms = 15 * 60 * 1000;
  std::int64_t link_pass_ms = 15 * 60 * 1000;
};

// Sign-ups, each of which costs a password hash and an e-mail: per client address and
// over all addresses, each in a sliding window. The overall budget is far above what a
// handful of addresses may spend between them, so that they cannot use it up for everyone.
// The notice to the owner of an address someone tried to sign up with goes out at most
// once per notice_window_ms, however many tried.
struct SignupLimit {
  int per_address = 20;
  std::int64_t per_address_window_ms = 60 * 60 * 1000;
  int overall = 1000;
  std::int64_t overall_window_ms = 10 * 60 * 1000;
  std::int64_t notice_window_ms = 60 * 60 * 1000;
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

struct LoginVerdict {
  // Positive: refused for this much longer. When `crowded`, only attempts still being
  // checked hold this one back, and a moment's wait is enough.
  std::int64_t wait_ms = 0;
  bool crowded = false;
  // Positive (only when not refused): the account is slowed down for this much longer.
  // The attempt has its password checked all the same, but is refused whatever the
  // outcome, so that the answer tells nothing; a right one earns the owner a sign-in link.
  std::int64_t slowed_ms = 0;
};

// The histories of the three keys of one sign-in. `address` and `account` are empty for a
// device that has signed in to the account before or been let in by a sign-in link.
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
// The refusal of a new device while the account is slowed down, which also says where a
// sign-in link went if the password was right.
std::string slowed_message(int retry_after_seconds);

}  // namespace vk::service
