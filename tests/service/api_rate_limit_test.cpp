// The limits on failed sign-ins (per account and address, per address, and the account as
// a whole) and on sign-ups, over HTTP from many loopback addresses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "service_fixture.hpp"

namespace vk::service::testing {
namespace {

constexpr std::string_view kLockedMessage =
    "Too many failed sign-in attempts. Try again in 15 minutes.";
// Said to every new device while the account is slowed, whether its password was right.
std::string slowed_message(const std::string& wait) {
  return "Too many failed sign-in attempts on this account. If your password is right, we have "
         "emailed you a link that lets this device in: open it, then sign in again. Or try "
         "again in " +
         wait + ".";
}

class RateLimitApi : public ServiceTest {
 protected:
  void SetUp() override {
    Settings settings = settings_;
    settings.auto_verify = true;
    settings.login_limit = {.max_failures = 3,
                            .address_max_failures = 6,
                            .window_ms = 60'000,
                            .lockout_ms = 900'000,
                            .slow_down_ms = 60'000,
                            .slow_down_cap_ms = 240'000};
    start(settings);
    bo_.username = "bo_rhee";
    bo_.email = "bo@example.com";
    ASSERT_EQ(sign_up(ada_).status, 201);
    ASSERT_EQ(sign_up(bo_).status, 201);
    // Both owners have signed in on their own device before.
    ASSERT_EQ(log_in_from("127.0.0.1", "ada_quill", ada_.password).status, 200);
    ASSERT_EQ(log_in_from("127.0.0.1", "bo_rhee", bo_.password).status, 200);
  }

  Answer guess(const std::string& source, const std::string& login,
               const std::string& password = "wrong guess") {
    return log_in_from(source, login, password, kStrangersDevice);
  }

  static void expect_refused(const Answer& answer, std::string_view message, int retry_after,
                             const std::string& what) {
    EXPECT_EQ(answer.status, 429) << what << ": " << answer.text;
    EXPECT_EQ(answer.code(), "RATE_LIMITED") << what;
    EXPECT_EQ(answer.error(), message) << what;
    int header = std::atoi(answer.header("Retry-After").c_str());
    EXPECT_GE(header, retry_after - 1) << what;
    EXPECT_LE(header, retry_after) << what;
    EXPECT_EQ(answer.body["details"]["retryAfter"], header) << what;
  }
  static void expect_locked(const Answer& answer, const std::string& what) {
    expect_refused(answer, kLockedMessage, 900, what);
  }
  static void expect_slowed(const Answer& answer, const std::string& what, int retry_after = 60,
                            const std::string& wait = "1 minute") {
    expect_refused(answer, slowed_message(wait), retry_after, what);
    EXPECT_EQ(answer.body["details"]["signInLink"], true) << what;
  }

  // Restarts the service with a clock that the test moves, starting from the real time.
  void start_with_clock(Settings settings) {
    using namespace std::chrono;
    clock_ = std::make_shared<std::atomic<std::int64_t>>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    auto clock = clock_;
    settings.clock = [clock] { return clock->load(); };
    start(settings);
  }
  void advance(std::int64_t ms) { clock_->fetch_add(ms); }
  std::int64_t now() const { return clock_->load(); }

  // The messages in the outbox to `email` whose subject is `subject`, oldest first.
  std::vector<std::string> mails(const std::string& email, const std::string& subject) const {
    std::vector<std::string> found;
    for (const auto& file : outbox()) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::string message = text.str();
      if (message.find("\nTo: ") == std::string::npos ||
          message.find("<" + email + ">\n") == std::string::npos ||
          message.find("\nSubject: " + subject + "\n") == std::string::npos) {
        continue;
      }
      found.push_back(message);
    }
    return found;
  }
  static std::string link_in(const std::string& message) {
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("http://")) return line;
    }
    return "";
  }

  Person ada_;
  Person bo_;
  std::shared_ptr<std::atomic<std::int64_t>> clock_;
};

constexpr std::string_view kSignInLinkSubject = "Your sign-in link for Vorn Keldra";
const std::string kDeviceC = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";

TEST_F(RateLimitApi, StrangersLockOnlyThemselvesOutAndTheOwnerStillGetsIn) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guess("127.0.0.2", "ada_quill").status, 401);
  // That address is locked out of the account, by name or address, even with the password.
  expect_locked(guess("127.0.0.2", "ada_quill", ada_.password), "right password");
  expect_locked(guess("127.0.0.2", "ADA@example.com"), "by address");
  // Everyone else elsewhere is only slowed down for a while.
  expect_slowed(guess("127.0.0.3", "ada_quill", ada_.password), "new device elsewhere");
  // The owner, on a device that has signed in before, is not held up at all: from a new
  // address, or from the strangers' own (which has no lock on other accounts either).
  EXPECT_EQ(log_in_from("127.0.0.4", "ada_quill", ada_.password).status, 200);
  EXPECT_EQ(log_in_from("127.0.0.5", "ada@example.com", ada_.password).status, 200);
  EXPECT_EQ(log_in_from("127.0.0.2", "bo_rhee", bo_.password).status, 200);
}

TEST_F(RateLimitApi, TheOwnerOnANewDeviceWaitsMomentsNotALock) {
  Settings settings = settings_;
  settings.login_limit.slow_down_ms = 300;
  settings.login_limit.slow_down_cap_ms = 600;
  start(settings);
  for (const std::string source : {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23"}) {
    guess(source, "ada_quill");
  }
  // However many strangers keep guessing, the wait is capped, and then the owner is in.
  Answer first = log_in_from("127.0.0.24", "ada_quill", ada_.password, kDeviceB);
  if (first.status == 429) {
    EXPECT_EQ(first.header("Retry-After"), "1");
    EXPECT_TRUE(first.error().ends_with("Or try again in 1 second.")) << first.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  } else {
    EXPECT_EQ(first.status, 200) << first.text;
  }
  EXPECT_EQ(log_in_from("127.0.0.24", "ada_quill", ada_.password, kDeviceB).status, 200);
}

TEST_F(RateLimitApi, ALockedNameAddressOrUnknownLoginAllAnswerAlike) {
  // Nothing in the answers tells an account from a login nobody has, or a name from an
  // e-mail address: before the limit and once it is reached.
  const std::vector<std::pair<std::string, std::string>> probes = {
      {"127.0.0.30", "ada_quill"},
      {"127.0.0.31", "bo@example.com"},
      {"127.0.0.32", "ghost_user"},
      {"127.0.0.33", "ghost@example.com"},
  };
  std::vector<Answer> failed;
  std::vector<Answer> locked;
  for (const auto& [source, login] : probes) {
    for (int i = 0; i < 3; ++i) failed.push_back(guess(source, login));
    locked.push_back(guess(source, login));
  }
  for (const Answer& answer : failed) {
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, failed.front().body);
  }
  for (std::size_t i = 0; i < locked.size(); ++i) {
    expect_locked(locked[i], probes[i].second);
    EXPECT_EQ(locked[i].body["error"], locked.front().body["error"]);
  }
}

TEST_F(RateLimitApi, AnAddressLocksAfterGuessesAtManyNames) {
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(guess("127.0.0.6", "nobody_" + std::to_string(i)).status, 401) << i;
  }
  expect_locked(log_in_from("127.0.0.6", "bo_rhee", bo_.password, kDeviceB), "same address");
  EXPECT_EQ(log_in_from("127.0.0.7", "bo_rhee", bo_.password, kDeviceB).status, 200);
}

TEST_F(RateLimitApi, TheLockEndsAndASuccessForgivesTheOwnersOwnMistakes) {
  Settings settings = settings_;
  settings.login_limit.lockout_ms = 1000;
  start(settings);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log_in_from("127.0.0.12", "ada_quill", "my old password").status, 401);
  }
  Answer locked = log_in_from("127.0.0.12", "ada_quill", ada_.password);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.header("Retry-After"), "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(log_in_from("127.0.0.12", "ada_quill", ada_.password).status, 200);
  // From there the owner starts afresh: two new slips stay under the limit of three.
  EXPECT_EQ(log_in_from("127.0.0.12", "ada_quill", "wrong again").status, 401);
  EXPECT_EQ(log_in_from("127.0.0.12", "ada_quill", "wrong again").status, 401);
  EXPECT_EQ(log_in_from("127.0.0.12", "ada_quill", ada_.password).status, 200);
}

TEST_F(RateLimitApi, AnOwnersSuccessForgivesNoStrangersGuesses) {
  EXPECT_EQ(guess("127.0.0.40", "ada_quill").status, 401);
  EXPECT_EQ(guess("127.0.0.41", "ada_quill").status, 401);
  EXPECT_EQ(log_in_from("127.0.0.42", "ada_quill", ada_.password).status, 200);
  // The strangers' two still count: the third reaches the limit for the account.
  EXPECT_EQ(guess("127.0.0.43", "ada_quill").status, 401);
  expect_slowed(guess("127.0.0.44", "ada_quill"), "after three guesses");
}

TEST_F(RateLimitApi, InvalidRequestsDoNotCount) {
  for (int i = 0; i < 8; ++i) {
    Answer refused = exchange(
        "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
        "2\r\n\r\n{}",
        "127.0.0.19");
    EXPECT_EQ(refused.status, 400);
  }
  EXPECT_EQ(guess("127.0.0.19", "ada_quill", ada_.password).status, 200);
}

TEST_F(RateLimitApi, SimultaneousGuessesCannotSlipPastTheLimit) {
  // Each guess takes a hash's time, so a burst would all pass a check made before any of
  // them had failed: exactly the limit may be tried, the rest are refused.
  std::vector<int> statuses(12);
  std::vector<std::thread> guessers;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    guessers.emplace_back([&, i] {
      std::string source = "127.0.1." + std::to_string(i + 1);
      statuses[i] = guess(source, "ada_quill", "guess " + std::to_string(i)).status;
    });
  }
  for (auto& guesser : guessers) guesser.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 3);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 9);
  // The nine refused had their passwords checked and counted all the same (which is what
  // keeps a slowed account's guessers within their addresses' locks), so the account is
  // slowed to the cap.
  expect_slowed(guess("127.0.1.99", "ada_quill", ada_.password), "after the burst", 240,
                "4 minutes");
  EXPECT_EQ(log_in_from("127.0.1.99", "ada_quill", ada_.password).status, 200);
}

TEST_F(RateLimitApi, SignUpsAreLimitedPerAddressAndOverallBeforeAnyHash) {
  Settings settings = settings_;
  settings.signup_limit = {.per_address = 3,
                           .per_address_window_ms = 3'600'000,
                           .overall = 7,
                           .overall_window_ms = 600'000};
  start(settings);  // Ada's and Bo's sign-ups count among the seven
  auto person = [](int i) {
    Person p;
    p.username = "learner_" + std::to_string(i);
    p.email = "learner" + std::to_string(i) + "@example.com";
    return p;
  };
  // Refused sign-ups do not count: they cost no hash.
  Person invalid = person(0);
  invalid.password = "short";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sign_up_from("127.0.0.50", invalid).status, 400);

  for (int i = 1; i <= 3; ++i) EXPECT_EQ(sign_up_from("127.0.0.50", person(i)).status, 201) << i;
  Answer refused = sign_up_from("127.0.0.50", person(4));
  expect_refused(refused, "Too many sign-ups from your network. Try again in 60 minutes.", 3600,
                 "fourth from one address");
  EXPECT_EQ(log_in("learner_4", Person{}.password).status, 401);  // nothing was created

  for (int i = 5; i <= 6; ++i) EXPECT_EQ(sign_up_from("127.0.0.51", person(i)).status, 201) << i;
  // The seventh of all, from an address that has made none: the service is full up.
  expect_refused(sign_up_from("127.0.0.52", person(7)),
                 "Too many sign-ups at the moment. Try again in 10 minutes.", 600, "overall");
  EXPECT_EQ(log_in("learner_7", Person{}.password).status, 401);
}

// Behind a load balancer every request comes from its address; the client is the one it
// appended to X-Forwarded-For, and no client can choose its own address by that header.
TEST_F(RateLimitApi, SignUpsCountAgainstTheClientABalancerNamesAndNoOneElse) {
  Settings settings = settings_;
  settings.signup_limit = {.per_address = 1,
                           .per_address_window_ms = 3'600'000,
                           .overall = 100,
                           .overall_window_ms = 600'000};
  settings.http_limits.trusted_proxies = {"127.0.0.9"};
  start(settings);
  int next = 0;
  auto sign_up_forwarded = [&](const std::string& source, const std::string& forwarded) {
    Person p;
    p.username = "learner_" + std::to_string(++next);
    p.email = "learner" + std::to_string(next) + "@example.com";
    std::string body = p.signup_body().dump();
    return exchange(
        "POST /api/auth/signup HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nX-Forwarded-For: " +
            forwarded + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        source);
  };
  struct Case {
    std::string source, forwarded;
    int status;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"127.0.0.9", "203.0.113.5", 201, "a first client through the balancer"},
      {"127.0.0.9", "198.51.100.7", 201, "a second client through it"},
      {"127.0.0.9", "192.0.2.1, 203.0.113.5", 429,
       "the first again, whatever it wrote before the balancer's entry"},
      {"127.0.0.9", "::ffff:198.51.100.7", 429, "the second, spelled as IPv6"},
      {"127.0.0.20", "192.0.2.50", 201, "a client not behind the balancer"},
      {"127.0.0.20", "192.0.2.51", 429, "the same, claiming another address"},
      {"127.0.0.9", "unknown", 201, "a forward naming no address counts as the balancer's"},
      {"127.0.0.9", "garbage", 429, "and so does the next one"},
  };
  for (const auto& c : cases) {
    Answer answer = sign_up_forwarded(c.source, c.forwarded);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.text;
  }
}

// Password checks slow enough for simultaneous logins to overlap: the account of this
// test is signed up with them, and a stored hash keeps its cost.
TEST_F(RateLimitApi, SimultaneousRightPasswordsFromOneAddressAreNeverLockedOut) {
  // A school behind one address: more people sign in at once than the limit allows
  // failures. While their passwords are being checked, each could still turn out wrong,
  // so the ones beyond the limit may be asked to come back in a moment; none is told to
  // wait out a lock, and afterwards nothing counts against the address.
  Settings settings = settings_;
  settings.hash_params = kDefaultHashParams;
  start(settings);
  Person cy;
  cy.username = "cy_novak";
  cy.email = "cy@example.com";
  ASSERT_EQ(sign_up(cy).status, 201);

  std::vector<Answer> answers(8);
  std::vector<std::thread> threads;
  for (auto& answer : answers) {
    threads.emplace_back([&] { answer = log_in_from("127.0.2.1", "cy_novak", cy.password); });
  }
  for (auto& thread : threads) thread.join();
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
  EXPECT_EQ(log_in_from("127.0.2.1", "cy_novak", cy.password).status, 200);
  // Two wrong guesses from there stay under the limit of three: the burst left nothing.
  EXPECT_EQ(guess("127.0.2.1", "cy_novak").status, 401);
  EXPECT_EQ(guess("127.0.2.1", "cy_novak").status, 401);
  EXPECT_EQ(log_in_from("127.0.2.1", "cy_novak", cy.password).status, 200);
}

// A stranger keeps the account slowed down from ever new addresses, as a botnet would. The
// owner, on a new device with the right password, is mailed a link; opening it lets that
// device in, well within two minutes, while the guessing goes on.
TEST_F(RateLimitApi, TheOwnersNewDeviceGetsInByTheMailedLinkDuringAnAttack) {
  Settings settings = settings_;
  settings.login_limit = LoginLimit{};  // the production limits

  start_with_clock(settings);
  int next_address = 0;
  auto stranger_guesses = [&] {
    std::string source = "127.0.3." + std::to_string(++next_address);
    EXPECT_NE(guess(source, "ada_quill").status, 200);
  };
  for (int i = 0; i < 8; ++i) stranger_guesses();
  const std::int64_t attack_seen = now();

  // The owner's new device: refused like everyone else, and the owner is mailed a link.
  Answer first = log_in_from("127.0.0.77", "ada_quill", ada_.password, kDeviceB);
  EXPECT_EQ(first.status, 429) << first.text;
  EXPECT_EQ(first.body["details"]["signInLink"], true) << first.text;
  std::vector<std::string> sent = mails(ada_.email, std::string(kSignInLinkSubject));
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_NE(sent[0].find("new device (Linux)"), std::string::npos) << sent[0];
  const std::string link = link_in(sent[0]);
  ASSERT_TRUE(link.find("/api/auth/sign-in-link?token=") != std::string::npos) << sent[0];

  // The guessing goes on, every second; trying again before opening the link changes
  // nothing and mails nothing more.
  for (int second = 0; second < 30; ++second) {
    advance(1000);
    stranger_guesses();
  }
  EXPECT_EQ(log_in_from("127.0.0.77", "ada_quill", ada_.password, kDeviceB).status, 429);
  EXPECT_EQ(mails(ada_.email, std::string(kSignInLinkSubject)).size(), 1U);

  // Opening the link shows a page; only its button lets the device in.
  EXPECT_EQ(log_in_from("127.0.0.77", "ada_quill", ada_.password, kDeviceB).status, 429);
  Answer opened = open_link(link);
  EXPECT_EQ(opened.status, 200) << opened.text;
  for (int second = 0; second < 10; ++second) {
    advance(1000);
    stranger_guesses();
  }
  Answer in = log_in_from("127.0.0.77", "ada_quill", ada_.password, kDeviceB);
  EXPECT_EQ(in.status, 200) << in.text;
  EXPECT_LT(now() - attack_seen, 120'000);

  // The link is spent, and let in only the owner's device: the strangers are still slowed.
  EXPECT_EQ(open_link(link).status, 400);
  expect_slowed(guess("127.0.0.78", "ada_quill"), "a stranger after");
  expect_slowed(guess("127.0.0.78", "ada_quill", ada_.password), "a stranger with the password");
}

TEST_F(RateLimitApi, TheSignInLinkTellsNothingIsMailedSparinglyExpiresAndFitsOneDevice) {
  Settings settings = settings_;
  settings.login_limit = LoginLimit{};
  start_with_clock(settings);
  int next_address = 0;
  auto keep_slowed = [&] {
    for (int i = 0; i < 6; ++i) guess("127.0.4." + std::to_string(++next_address), "ada_quill");
  };
  keep_slowed();

  // Right and wrong passwords get the same answer: the link gives a guesser no oracle.
  Answer right = log_in_from("127.0.0.80", "ada_quill", ada_.password, kDeviceB);
  Answer wrong = log_in_from("127.0.0.81", "ada_quill", "not it", kDeviceB);
  EXPECT_EQ(right.status, 429);
  EXPECT_EQ(right.body, wrong.body);
  // An unknown name that has been guessed at as often answers the same.
  for (int i = 0; i < 6; ++i) guess("127.0.5." + std::to_string(i + 1), "ghost_user");
  Answer nobody = log_in_from("127.0.0.83", "ghost_user", "not it", kDeviceB);
  EXPECT_EQ(nobody.body, right.body);
  ASSERT_EQ(mails(ada_.email, std::string(kSignInLinkSubject)).size(), 1U);
  const std::string first_link = link_in(mails(ada_.email, std::string(kSignInLinkSubject))[0]);

  // One link per account in five minutes, whichever new device asks.
  advance(4 * 60'000);
  keep_slowed();
  log_in_from("127.0.0.84", "ada_quill", ada_.password, kDeviceC);
  EXPECT_EQ(mails(ada_.email, std::string(kSignInLinkSubject)).size(), 1U);

  // A link not opened in time is dead; the next try after the gap mails a fresh one.
  advance(12 * 60'000);
  keep_slowed();
  EXPECT_EQ(open_link(first_link).status, 400);
  EXPECT_EQ(log_in_from("127.0.0.84", "ada_quill", ada_.password, kDeviceC).status, 429);
  std::vector<std::string> sent = mails(ada_.email, std::string(kSignInLinkSubject));
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(open_link(link_in(sent[1])).status, 200);
  // It lets in the device it was mailed for, and no other, and only with the password.
  EXPECT_EQ(log_in_from("127.0.0.84", "ada_quill", ada_.password, kDeviceB).status, 429);
  EXPECT_EQ(log_in_from("127.0.0.84", "ada_quill", "not it", kDeviceC).status, 401);
  EXPECT_EQ(log_in_from("127.0.0.84", "ada_quill", ada_.password, kDeviceC).status, 200);
}

// Everyone behind one NAT shares its address: a stranger's guesses at many names lock the
// address for new devices, but not for a device that has signed in to its account before.
TEST_F(RateLimitApi, AKnownDevicePassesTheLockOfANoisyAddress) {
  Settings settings = settings_;
  settings.login_limit = LoginLimit{};
  start(settings);
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(guess("127.0.0.90", "made_up_" + std::to_string(i)).status, 401) << i;
  }
  Answer stranger = guess("127.0.0.90", "made_up_21");
  EXPECT_EQ(stranger.status, 429);
  EXPECT_EQ(stranger.header("Retry-After"), "900");
  EXPECT_EQ(log_in_from("127.0.0.90", "ada_quill", ada_.password, kDeviceB).status, 429);
  EXPECT_EQ(log_in_from("127.0.0.90", "ada_quill", ada_.password, kDeviceA).status, 200);
  EXPECT_EQ(log_in_from("127.0.0.90", "bo@example.com", bo_.password, kDeviceA).status, 200);
  // It still meets its own account's lock there: a copied device id buys no guesses.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(log_in_from("127.0.0.90", "ada_quill", "wrong", kDeviceA).status, 401) << i;
  }
  EXPECT_EQ(log_in_from("127.0.0.90", "ada_quill", ada_.password, kDeviceA).status, 429);
}

// 15 addresses each spend their whole sign-up allowance on one taken address: its owner
// hears of it once, and a sixteenth address still signs up.
TEST_F(RateLimitApi, SignUpNoticesAreOnePerRecipientAndNoisyAddressesLeaveRoomForOthers) {
  Settings settings = settings_;
  settings.signup_limit = SignupLimit{};  // the production limits
  start_with_clock(settings);
  const std::string notice = "Someone tried to sign up with your email address";
  int next = 0;
  auto taken = [&] {
    Person p;
    p.username = "squatter_" + std::to_string(++next);
    p.email = ada_.email;
    return p;
  };
  for (int address = 1; address <= 15; ++address) {
    const std::string source = "127.0.6." + std::to_string(address);
    for (int i = 0; i < 20; ++i) {
      Answer answer = sign_up_from(source, taken());
      ASSERT_EQ(answer.status, 201) << source << " #" << i << ": " << answer.text;
    }
    EXPECT_EQ(sign_up_from(source, taken()).status, 429) << source;
  }
  EXPECT_EQ(mails(ada_.email, notice).size(), 1U);

  Person fresh;
  fresh.username = "cy_novak";
  fresh.email = "cy@example.com";
  Answer created = sign_up_from("127.0.6.99", fresh);
  EXPECT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(log_in_from("127.0.6.99", "cy_novak", fresh.password).status, 200);

  // An hour on, the owner may be told again, once.
  advance(60 * 60'000 + 1);
  EXPECT_EQ(sign_up_from("127.0.6.100", taken()).status, 201);
  EXPECT_EQ(sign_up_from("127.0.6.101", taken()).status, 201);
  EXPECT_EQ(mails(ada_.email, notice).size(), 2U);
}

}  // namespace
}  // namespace vk::service::testing
