/*
 * Table tests for the login and sign-up throttling functions, each case run against a fixed clock
 * with its rule text added to the failure message. The lockout tests pass bare failure times to
 * lockout_remaining_ms, and the slow-down tests pass them to slow_down_remaining_ms. judge_login
 * weighs three histories of FailureRecord into one verdict. The remaining tests pin down
 * window_remaining_ms, the grouping of client addresses and the wording of the wait messages.
 */
#include "rate_limit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vk::service {
namespace {

// Every time and duration in these tests is in milliseconds, so this is one minute.
constexpr std::int64_t kMinute = 60'000;

// With five failures allowed in a fifteen-minute window, the fifth locks for fifteen minutes from
// the latest failure, so failures from now-10 to now-6 minutes end the lock at now+9 minutes. A
// failure exactly window_ms old no longer counts, which leaves only four in the edge case.
TEST(RateLimit, LocksAtTheLimitWithinTheWindowOnly) {
  const LoginLimit limit{.max_failures = 5, .window_ms = 15 * kMinute, .lockout_ms = 15 * kMinute};
  const std::int64_t now = 100 * kMinute;
  struct Case {
    const char* rule;
    std::vector<std::int64_t> failures;
    std::int64_t remaining;
  };
  const Case cases[] = {
      {"no failures", {}, 0},
      {"four are allowed", {now - 4, now - 3, now - 2, now - 1}, 0},
      {"the fifth locks for the full lockout",
       {now - 5, now - 4, now - 3, now - 2, now},
       15 * kMinute},
      {"the lock runs from the latest failure",
       {now - 10 * kMinute, now - 9 * kMinute, now - 8 * kMinute, now - 7 * kMinute,
        now - 6 * kMinute},
       9 * kMinute},
      {"failures older than the window do not count",
       {now - 20 * kMinute, now - 3, now - 2, now - 1, now},
       0},
      {"a failure exactly at the window edge has expired",
       {now - 15 * kMinute, now - 3, now - 2, now - 1, now},
       0},
      {"order does not matter", {now, now - 1, now - 3, now - 2, now - 4}, 15 * kMinute},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lockout_remaining_ms(limit, c.failures, now), c.remaining) << c.rule;
  }
}

// The three failures at 0, 1 and 2 stay inside the hour-long window, yet the five-minute lock
// still ends at 2 plus five minutes.
TEST(RateLimit, ALockEndsEvenWhileFailuresStayInALongerWindow) {
  const LoginLimit limit{.max_failures = 3, .window_ms = 60 * kMinute, .lockout_ms = 5 * kMinute};
  const std::vector<std::int64_t> failures = {0, 1, 2};
  EXPECT_GT(lockout_remaining_ms(limit, failures, 3), 0);
  EXPECT_EQ(lockout_remaining_ms(limit, failures, 2 + 5 * kMinute), 0);
}

// At 15.5 minutes the failure at 0 has left the window, but the lock set by the fifth failure at
// 14 minutes still ends at 29 minutes, 13.5 minutes away. With a one-minute window, failures one
// minute apart are never counted together.
TEST(RateLimit, ALockLastsItsFullLengthAfterTheFailuresAgeOut) {
  struct Case {
    const char* rule;
    LoginLimit limit;
    std::vector<std::int64_t> failures;
    std::int64_t now;
    std::int64_t remaining;
  };
  const LoginLimit standard{
      .max_failures = 5, .window_ms = 15 * kMinute, .lockout_ms = 15 * kMinute};
  const LoginLimit short_window{
      .max_failures = 3, .window_ms = kMinute, .lockout_ms = 15 * kMinute};
  const Case cases[] = {
      {"spread over the window: the lock still runs from the fifth",
       standard,
       {0, 1 * kMinute, 2 * kMinute, 3 * kMinute, 14 * kMinute},
       15 * kMinute + 30'000,
       13 * kMinute + 30'000},
      {"and ends after it",
       standard,
       {0, 1 * kMinute, 2 * kMinute, 3 * kMinute, 14 * kMinute},
       29 * kMinute,
       0},
      {"a lockout longer than the window outlasts it",
       short_window,
       {0, 1, 2},
       10 * kMinute,
       5 * kMinute + 2},
      {"failures too far apart for one window never lock",
       short_window,
       {0, kMinute, 2 * kMinute},
       2 * kMinute,
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lockout_remaining_ms(c.limit, c.failures, c.now), c.remaining) << c.rule;
  }
}

// The delay is slow_down_ms doubled for each failure past max_failures, capped, and counted from
// the latest failure. Three failures give 1000 and four give 2000; seven would give 16000 but stop
// at 8000. A latest failure 500 ms old leaves 500, and one 1500 ms old leaves nothing.
TEST(RateLimit, TheAccountSlowsDownDoublingUpToItsCap) {
  const LoginLimit limit{
      .max_failures = 3, .window_ms = 15 * kMinute, .slow_down_ms = 1000, .slow_down_cap_ms = 8000};
  const std::int64_t now = 100 * kMinute;
  struct Case {
    const char* rule;
    std::vector<std::int64_t> failures;
    std::int64_t remaining;
  };
  const Case cases[] = {
      {"under the allowance", {now - 2, now - 1}, 0},
      {"the allowance reached: the first delay", {now - 2, now - 1, now}, 1000},
      {"each further failure doubles it", {now - 3, now - 2, now - 1, now}, 2000},
      {"up to the cap", {now - 6, now - 5, now - 4, now - 3, now - 2, now - 1, now}, 8000},
      {"the delay runs from the latest failure", {now - 500, now - 700, now - 600}, 500},
      {"and then the account is open again", {now - 3000, now - 2000, now - 1500}, 0},
      {"failures older than the window do not count",
       {now - 20 * kMinute, now - 19 * kMinute, now},
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slow_down_remaining_ms(limit, c.failures, now), c.remaining) << c.rule;
  }
}

// The histories come in the order the rules call the pair, the address and the account. The pair
// locks at two failures and the address at three, for lockout_ms from the latest failure, which is
// 600'000 - 1 here. The account never sets wait_ms and reports slowed_ms instead. A pending
// failure that reaches the pair's allowance gives a wait of 1000 with crowded set, not the lock.
TEST(RateLimit, AVerdictWeighsEveryKeyAndAttemptsStillBeingChecked) {
  const LoginLimit limit{.max_failures = 2,
                         .address_max_failures = 3,
                         .window_ms = 60'000,
                         .lockout_ms = 600'000,
                         .slow_down_ms = 1000,
                         .slow_down_cap_ms = 4000};
  const std::int64_t now = 1'000'000;
  using F = FailureRecord;
  const std::vector<F> none;
  const std::vector<F> two{{now - 2, false}, {now - 1, false}};
  const std::vector<F> one_and_pending{{now - 2, false}, {now - 1, true}};
  const std::vector<F> three{{now - 3, false}, {now - 2, false}, {now - 1, false}};
  struct Case {
    const char* rule;
    LoginHistories histories;
    std::int64_t wait_ms;
    bool crowded;
    std::int64_t slowed_ms;
  };
  const Case cases[] = {
      {"nothing against it", {none, none, none}, 0, false, 0},
      {"the pair locks at its allowance", {two, none, none}, 600'000 - 1, false, 0},
      {"the address only at its own", {none, two, none}, 0, false, 0},
      {"and then locks", {none, three, none}, 600'000 - 1, false, 0},
      // The account does not refuse before the check: it marks the attempt as slowed.
      {"the account slows down", {none, none, two}, 0, false, 1000 - 1},
      {"attempts being checked count toward it", {none, none, one_and_pending}, 0, false, 999},
      {"a lock is a refusal, whatever the account", {two, none, two}, 600'000 - 1, false, 0},
      {"a pending failure holds back for a moment", {one_and_pending, none, none}, 1000, true, 0},
      {"a settled lock outweighs the moment",
       {one_and_pending, three, none},
       600'000 - 1,
       false,
       0},
  };
  for (const Case& c : cases) {
    LoginVerdict verdict = judge_login(limit, c.histories, now);
    EXPECT_EQ(verdict.wait_ms, c.wait_ms) << c.rule;
    EXPECT_EQ(verdict.crowded, c.crowded) << c.rule;
    EXPECT_EQ(verdict.slowed_ms, c.slowed_ms) << c.rule;
  }
}

// The window reopens when leaving failures bring the count under the limit. With a limit of 3 and
// failures at 4200, 4500 and 4900, the one at 4200 leaves at 5200, which is 200 from now. With a
// limit of 2 the count only drops when 4500 leaves, 500 from now.
TEST(RateLimit, SignUpWindowsOpenWhenTheirOldestCountedOneLeaves) {
  EXPECT_EQ(window_remaining_ms(3, 1000, std::vector<std::int64_t>{}, 5000), 0);
  EXPECT_EQ(window_remaining_ms(3, 1000, std::vector<std::int64_t>{4000, 4500}, 5000), 0);
  EXPECT_EQ(window_remaining_ms(3, 1000, std::vector<std::int64_t>{4900, 4200, 4500}, 5000), 200);
  EXPECT_EQ(window_remaining_ms(2, 1000, std::vector<std::int64_t>{4200, 4500, 4900}, 5000), 500);
  // Gone from the window, gone from the count.
  EXPECT_EQ(window_remaining_ms(3, 1000, std::vector<std::int64_t>{3000, 4500, 4900}, 5000), 0);
}

// IPv4 addresses stay whole, while IPv6 addresses are cut to their lower-cased /64 prefix, so
// every address in one /64 shares a count. Text that does not parse, empty text included, comes
// back unchanged.
TEST(RateLimit, ClientsAreCountedByAddressOrIpv6Slash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"2001:DB8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"fe80::1%eth0", "fe80::1%eth0"},  // not an address inet_pton reads: kept as it came
      {"", ""},
  };
  for (const auto& [address, group] : cases) EXPECT_EQ(client_group(address), group) << address;
}

// Milliseconds round up to whole seconds, so 1001 gives 2. Messages use seconds below a minute and
// otherwise minutes rounded up, so 61 seconds reads as 2 minutes, with the singular used for
// exactly one.
TEST(RateLimit, RetryAfterRoundsUpAndMessagesReadNaturally) {
  EXPECT_EQ(retry_after_seconds(0), 0);
  EXPECT_EQ(retry_after_seconds(1), 1);
  EXPECT_EQ(retry_after_seconds(1000), 1);
  EXPECT_EQ(retry_after_seconds(1001), 2);
  EXPECT_EQ(lockout_message(1), "Too many failed sign-in attempts. Try again in 1 second.");
  EXPECT_EQ(lockout_message(45), "Too many failed sign-in attempts. Try again in 45 seconds.");
  EXPECT_EQ(lockout_message(60), "Too many failed sign-in attempts. Try again in 1 minute.");
  EXPECT_EQ(lockout_message(61), "Too many failed sign-in attempts. Try again in 2 minutes.");
  EXPECT_EQ(lockout_message(900), "Too many failed sign-in attempts. Try again in 15 minutes.");
  EXPECT_EQ(slowed_message(60),
            "Too many failed sign-in attempts on this account. If your password is right, we "
            "have emailed you a link that lets this device in: open it, then sign in again. Or "
            "try again in 1 minute.");
}

}  // namespace
}  // namespace vk::service
