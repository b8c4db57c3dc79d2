// The failed-login limit, per account and per client address.
#include <algorithm>
#include <functional>

#include "service_fixture.hpp"

namespace vk::service::testing {
namespace {

class RateLimitApi : public ServiceTest {
 protected:
  void SetUp() override {
    Settings settings = settings_;
    settings.auto_verify = true;
    settings.login_limit = {.max_failures = 3, .window_ms = 60'000, .lockout_ms = 900'000};
    start(settings);
    bo_.username = "bo_rhee";
    bo_.email = "bo@example.com";
    ASSERT_EQ(sign_up(ada_).status, 201);
    ASSERT_EQ(sign_up(bo_).status, 201);
  }

  static void expect_locked(const Answer& answer, const std::string& what) {
    EXPECT_EQ(answer.status, 429) << what << ": " << answer.text;
    EXPECT_EQ(answer.code(), "RATE_LIMITED") << what;
    EXPECT_EQ(answer.error(), "Too many failed sign-in attempts. Try again in 15 minutes.");
    int retry_after = std::atoi(answer.header("Retry-After").c_str());
    EXPECT_GE(retry_after, 899) << what;
    EXPECT_LE(retry_after, 900) << what;
  }

  Person ada_;
  Person bo_;
};

TEST_F(RateLimitApi, AnAccountLocksWhateverAddressesTheGuessesComeFrom) {
  // One wrong guess from each of three addresses, by name and by address.
  EXPECT_EQ(log_in_from("127.0.0.2", "ada_quill", "guess one").status, 401);
  EXPECT_EQ(log_in_from("127.0.0.3", "ADA@example.com", "guess two").status, 401);
  EXPECT_EQ(log_in_from("127.0.0.4", "Ada_Quill", "guess three").status, 401);
  // Now even the right password is refused, from a fresh address too.
  expect_locked(log_in_from("127.0.0.5", "ada_quill", ada_.password), "right password");
  expect_locked(log_in_from("127.0.0.5", "ada@example.com", "another guess"), "another guess");
  // Other accounts from that address are unaffected.
  EXPECT_EQ(log_in_from("127.0.0.5", "bo_rhee", bo_.password).status, 200);
}

TEST_F(RateLimitApi, AnAddressLocksAfterGuessesAtManyNames) {
  for (const std::string name : {"nobody_1", "nobody_2", "ada_quill"}) {
    EXPECT_EQ(log_in_from("127.0.0.6", name, "wrong guess").status, 401) << name;
  }
  expect_locked(log_in_from("127.0.0.6", "bo_rhee", bo_.password), "same address");
  // Bo from elsewhere is fine; so is Ada, whose one failure is under the limit.
  EXPECT_EQ(log_in_from("127.0.0.7", "bo_rhee", bo_.password).status, 200);
  EXPECT_EQ(log_in_from("127.0.0.7", "ada_quill", ada_.password).status, 200);
}

TEST_F(RateLimitApi, UnknownNamesAreLimitedLikeAccounts) {
  for (const std::string source : {"127.0.0.8", "127.0.0.9", "127.0.0.10"}) {
    EXPECT_EQ(log_in_from(source, "ghost_user", "wrong guess").status, 401);
  }
  expect_locked(log_in_from("127.0.0.11", "GHOST_USER", "wrong guess"), "ghost");
}

TEST_F(RateLimitApi, TheLockEndsAndASuccessForgivesTheAccount) {
  Settings settings = settings_;
  settings.login_limit.lockout_ms = 1000;
  start(settings);
  for (const std::string source : {"127.0.0.12", "127.0.0.13", "127.0.0.14"}) {
    EXPECT_EQ(log_in_from(source, "ada_quill", "wrong guess").status, 401);
  }
  Answer locked = log_in_from("127.0.0.15", "ada_quill", ada_.password);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.header("Retry-After"), "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(log_in_from("127.0.0.15", "ada_quill", ada_.password).status, 200);
  // The account starts afresh: two new failures stay under the limit of three.
  EXPECT_EQ(log_in_from("127.0.0.16", "ada_quill", "wrong again").status, 401);
  EXPECT_EQ(log_in_from("127.0.0.17", "ada_quill", "wrong again").status, 401);
  EXPECT_EQ(log_in_from("127.0.0.18", "ada_quill", ada_.password).status, 200);
}

TEST_F(RateLimitApi, InvalidRequestsDoNotCount) {
  for (int i = 0; i < 5; ++i) {
    Answer refused = exchange(
        "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
        "2\r\n\r\n{}",
        "127.0.0.19");
    EXPECT_EQ(refused.status, 400);
  }
  EXPECT_EQ(log_in_from("127.0.0.19", "ada_quill", ada_.password).status, 200);
}

TEST_F(RateLimitApi, SimultaneousGuessesCannotSlipPastTheLimit) {
  // Each guess takes a hash's time, so a burst would all pass a check made before any of
  // them had failed: exactly the limit may be tried, the rest are refused.
  std::vector<int> statuses(12);
  std::vector<std::thread> guessers;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    guessers.emplace_back([&, i] {
      std::string source = "127.0.1." + std::to_string(i + 1);
      statuses[i] = log_in_from(source, "ada_quill", "guess " + std::to_string(i)).status;
    });
  }
  for (auto& guesser : guessers) guesser.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 3);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 9);
  expect_locked(log_in_from("127.0.1.99", "ada_quill", ada_.password), "after the burst");
}

// Password checks slow enough for simultaneous logins to overlap: the accounts of these
// tests are signed up with them, and a stored hash keeps its cost.
class SlowHashRateLimitApi : public RateLimitApi {
 protected:
  void start_with_slow_hashes(HashParams params) {
    Settings settings = settings_;
    settings.hash_params = params;
    start(settings);
    cy_.username = "cy_novak";
    cy_.email = "cy@example.com";
    ASSERT_EQ(sign_up(cy_).status, 201);
  }

  // Runs each login on its own thread, the i-th after delays[i] ms; answers in that order.
  std::vector<Answer> at_once(const std::vector<std::function<Answer()>>& logins,
                              const std::vector<int>& delays = {}) {
    std::vector<Answer> answers(logins.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < logins.size(); ++i) {
      int delay = i < delays.size() ? delays[i] : 0;
      threads.emplace_back([&, i, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        answers[i] = logins[i]();
      });
    }
    for (auto& thread : threads) thread.join();
    return answers;
  }

  Person cy_;
};

TEST_F(SlowHashRateLimitApi, SimultaneousRightPasswordsFromOneAddressAreNeverLockedOut) {
  // A school behind one address: more people sign in at once than the limit allows
  // failures. While their passwords are being checked, each could still turn out wrong,
  // so the ones beyond the limit may be asked to come back in a moment; none is told to
  // wait out a lock, and afterwards nothing counts against the address.
  start_with_slow_hashes(kDefaultHashParams);
  std::vector<std::function<Answer()>> logins(
      8, [&] { return log_in_from("127.0.2.1", "cy_novak", cy_.password); });
  std::vector<Answer> answers = at_once(logins);
  int signed_in = 0;
  for (const Answer& answer : answers) {
    if (answer.status == 200) {
      ++signed_in;
      continue;
    }
    EXPECT_EQ(answer.status, 429) << answer.text;
    EXPECT_EQ(answer.code(), "RATE_LIMITED");
    EXPECT_EQ(answer.error(), "Too many sign-in attempts at once. Try again in a moment.");
    EXPECT_EQ(answer.header("Retry-After"), "1");
    EXPECT_EQ(answer.body["details"]["retryAfter"], 1) << answer.text;
  }
  // The first three checked cannot have been held back by anyone.
  EXPECT_GE(signed_in, 3);
  EXPECT_EQ(log_in_from("127.0.2.1", "cy_novak", cy_.password).status, 200);
  // Two wrong guesses from there stay under the limit of three: the burst left nothing.
  EXPECT_EQ(log_in_from("127.0.2.1", "nobody_1", "wrong guess").status, 401);
  EXPECT_EQ(log_in_from("127.0.2.1", "nobody_2", "wrong guess").status, 401);
  EXPECT_EQ(log_in_from("127.0.2.1", "cy_novak", cy_.password).status, 200);
}

TEST_F(SlowHashRateLimitApi, ASuccessDoesNotForgiveGuessesStillBeingChecked) {
  // The right password is sent first and two guesses half a check later, so the success
  // lands while the guesses are still being checked. Forgiving them would let a guesser
  // who knows the owner is signing in try again for free.
  start_with_slow_hashes({.iterations = 64, .memory_bytes = 19u * 1024u * 1024u});
  std::vector<Answer> answers =
      at_once({[&] { return log_in_from("127.0.2.2", "cy_novak", cy_.password); },
               [&] { return log_in_from("127.0.2.3", "cy_novak", "guess one"); },
               [&] { return log_in_from("127.0.2.4", "cy_novak", "guess two"); }},
              {0, 150, 150});
  EXPECT_EQ(answers[0].status, 200) << answers[0].text;
  EXPECT_EQ(answers[1].status, 401) << answers[1].text;
  EXPECT_EQ(answers[2].status, 401) << answers[2].text;
  // Both guesses still count: the third reaches the limit.
  EXPECT_EQ(log_in_from("127.0.2.5", "cy_novak", "guess three").status, 401);
  expect_locked(log_in_from("127.0.2.6", "cy_novak", cy_.password), "after three guesses");
}

}  // namespace
}  // namespace vk::service::testing
