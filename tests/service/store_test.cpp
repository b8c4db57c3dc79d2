// The database file itself: migrations and how the store keeps its promises.
#include "store.hpp"

#include <gtest/gtest.h>

#include "migrations.hpp"
#include "service_fixture.hpp"

namespace vk::service {
namespace {

std::int64_t user_version(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  SqliteHandle db(raw);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db.get(), "PRAGMA user_version", -1, &statement, nullptr);
  StatementHandle query(statement);
  sqlite3_step(query.get());
  return sqlite3_column_int64(query.get(), 0);
}

TEST(Migrations, AreNumberedFromOneWithoutGaps) {
  auto all = migrations();
  ASSERT_FALSE(all.empty());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].number, static_cast<int>(i + 1));
    EXPECT_FALSE(all[i].sql.empty());
  }
}

TEST(Migrations, RunOnceAndReopeningKeepsData) {
  testing::TempDir dir;
  auto file = dir.path() / "db.sqlite3";
  std::vector<std::string> errors;
  auto sink = [&](std::string_view line) { errors.emplace_back(line); };
  {
    auto store = Store::open(file, sink);
    ASSERT_TRUE(store.ok());
    auto added = store.value()->catalog();
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added->size(), 4u);
  }
  EXPECT_EQ(user_version(file), static_cast<std::int64_t>(migrations().size()));
  {
    auto again = Store::open(file, sink);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value()->catalog()->size(), 4u);  // seeded once, not twice
  }
  EXPECT_TRUE(errors.empty());
}

TEST(Migrations, ADatabaseFromANewerServiceIsRefused) {
  testing::TempDir dir;
  auto file = dir.path() / "db.sqlite3";
  ASSERT_TRUE(Store::open(file, nullptr).ok());
  {
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    SqliteHandle db(raw);
    sqlite3_exec(db.get(), "PRAGMA user_version = 999", nullptr, nullptr, nullptr);
  }
  std::string reported;
  auto store = Store::open(file, [&](std::string_view line) { reported += line; });
  EXPECT_FALSE(store.ok());
  EXPECT_NE(reported.find("newer"), std::string::npos) << reported;
}

TEST(Migrations, AFileThatIsNotADatabaseIsReportedNotDestroyed) {
  testing::TempDir dir;
  auto file = dir.path() / "db.sqlite3";
  std::ofstream(file) << std::string(4096, 'x');
  std::string reported;
  auto store = Store::open(file, [&](std::string_view line) { reported += line; });
  EXPECT_FALSE(store.ok());
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(std::filesystem::file_size(file), 4096u);
}

TEST(StoreWrites, AFailedSideEffectRollsTheAccountBack) {
  testing::TempDir dir;
  auto store = Store::open(dir.path() / "db.sqlite3", nullptr);
  ASSERT_TRUE(store.ok());
  SignupInput input{.name = "Ada",
                    .username = "ada",
                    .email = "ada@example.com",
                    .password = "unused",
                    .graduation_year = 2020,
                    .country = "Other"};
  NewVerification link{.token_hash = hash_token("t"), .now_ms = 1, .expires_ms = 2};
  auto failed = store.value()->create_account(
      {.input = input, .password_hash = "h", .verified = false, .now_ms = 1}, link,
      [] { return Status(internal_error()); });
  EXPECT_FALSE(failed.ok());
  auto found = store.value()->find_account("ada");
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found.value().has_value());
  // So the same sign-up can be tried again.
  auto created = store.value()->create_account(
      {.input = input, .password_hash = "h", .verified = false, .now_ms = 1}, link, nullptr);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created.value(), SignupOutcome::created);
}

// The login limit's bookkeeping, step by step, with the clock in hand: attempt by attempt
// in the order a burst of simultaneous logins may interleave.
class LoginAttempts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_.path() / "db.sqlite3", nullptr);
    ASSERT_TRUE(opened.ok());
    store_ = std::move(opened).value();
  }

  // Each attempt comes from its own address, so only the account's count matters.
  LoginAttempt begin(std::int64_t now_ms) {
    std::vector<std::string> keys = {"account:1", "address:" + std::to_string(++addresses_)};
    auto attempt = store_->begin_login_attempt(keys, limit_, now_ms);
    EXPECT_TRUE(attempt.ok());
    return attempt.ok() ? std::move(attempt).value() : LoginAttempt{};
  }
  void wrong(const LoginAttempt& attempt) {
    EXPECT_TRUE(store_->settle_login_attempt(attempt).ok());
  }
  void right(const LoginAttempt& attempt) {
    EXPECT_TRUE(store_->forgive_login_attempt(attempt, "account:1").ok());
  }

  testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  LoginLimit limit_{
      .max_failures = 3, .window_ms = 60'000, .lockout_ms = 900'000, .pending_ms = 10'000};
  int addresses_ = 0;
};

TEST_F(LoginAttempts, AttemptsBeingCheckedHoldOthersBackOnlyForAMoment) {
  LoginAttempt a = begin(0), b = begin(1), c = begin(2);
  LoginAttempt held = begin(3);
  EXPECT_TRUE(held.crowded);
  EXPECT_EQ(held.wait_ms, 1000);
  EXPECT_TRUE(held.rows.empty());
  // Once one of them turns out right, there is room again.
  right(b);
  LoginAttempt d = begin(4);
  EXPECT_EQ(d.wait_ms, 0);
  EXPECT_EQ(d.rows.size(), 2u);
  // Three wrong ones lock the account for the lockout's length from the last of them.
  wrong(a);
  wrong(c);
  wrong(d);
  LoginAttempt locked = begin(5);
  EXPECT_FALSE(locked.crowded);
  EXPECT_EQ(locked.wait_ms, 900'000 + 4 - 5);
}

TEST_F(LoginAttempts, ASuccessForgivesOnlyFailuresAlreadySettled) {
  LoginAttempt a = begin(1), b = begin(2);
  LoginAttempt owner = begin(3);
  EXPECT_EQ(owner.wait_ms, 0);
  // The first guess is found wrong before the owner's password is found right, the
  // second only after.
  wrong(a);
  right(owner);
  wrong(b);
  // So the second still counts and the first does not: two more reach the limit.
  LoginAttempt c = begin(20), d = begin(21);
  EXPECT_EQ(c.wait_ms, 0);
  EXPECT_EQ(d.wait_ms, 0);
  EXPECT_TRUE(begin(22).crowded);
  wrong(c);
  wrong(d);
  EXPECT_EQ(begin(23).wait_ms, 900'000 + 21 - 23);
}

TEST_F(LoginAttempts, AnAttemptNeverSettledStopsCountingAfterAWhile) {
  // As when the process stops in the middle of checking the passwords.
  LoginAttempt a = begin(0);
  begin(1);
  begin(2);
  EXPECT_TRUE(begin(9'999).crowded);
  LoginAttempt later = begin(10'002);
  EXPECT_EQ(later.wait_ms, 0);
  // Should the first one be settled that late after all, it does not come back.
  wrong(a);
  wrong(later);
  begin(10'003);
  EXPECT_EQ(begin(10'004).wait_ms, 0);
}

}  // namespace
}  // namespace vk::service
