#include "rate_limit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vk::service {
namespace {

constexpr std::int64_t kMinute = 60'000;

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

TEST(RateLimit, ALockEndsEvenWhileFailuresStayInALongerWindow) {
  const LoginLimit limit{.max_failures = 3, .window_ms = 60 * kMinute, .lockout_ms = 5 * kMinute};
  const std::vector<std::int64_t> failures = {0, 1, 2};
  EXPECT_GT(lockout_remaining_ms(limit, failures, 3), 0);
  EXPECT_EQ(lockout_remaining_ms(limit, failures, 2 + 5 * kMinute), 0);
}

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
}

}  // namespace
}  // namespace vk::service
