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

// login_failures gets an id column by rebuilding the table: a failure written before the
// upgrade, pending or settled, keeps its row and the number an attempt in progress holds.
TEST(Migrations, LoginFailuresKeepTheirRowsAndNumbersAsIds) {
  testing::TempDir dir;
  auto file = dir.path() / "db.sqlite3";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    SqliteHandle db(raw);
    for (const Migration& migration : migrations()) {
      if (migration.name.starts_with("login_failure_ids")) break;
      ASSERT_EQ(
          sqlite3_exec(db.get(), std::string(migration.sql).c_str(), nullptr, nullptr, nullptr),
          SQLITE_OK)
          << migration.number;
      const std::string version = "PRAGMA user_version = " + std::to_string(migration.number);
      sqlite3_exec(db.get(), version.c_str(), nullptr, nullptr, nullptr);
    }
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "INSERT INTO login_failures (key, at, pending) VALUES "
                           "('a', 10, 0), ('b', 20, 1), ('c', 30, 1);"
                           "DELETE FROM login_failures WHERE key = 'b';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  std::vector<std::string> errors;
  ASSERT_TRUE(Store::open(file, [&](std::string_view line) { errors.emplace_back(line); }).ok());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(user_version(file), static_cast<std::int64_t>(migrations().size()));

  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  SqliteHandle db(raw);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db.get(), "SELECT id, key, at, pending FROM login_failures ORDER BY id", -1,
                     &statement, nullptr);
  StatementHandle query(statement);
  std::vector<std::string> rows;
  while (sqlite3_step(query.get()) == SQLITE_ROW) {
    rows.push_back(std::to_string(sqlite3_column_int64(query.get(), 0)) + " " +
                   reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 1)) + " " +
                   std::to_string(sqlite3_column_int64(query.get(), 2)) + " " +
                   std::to_string(sqlite3_column_int64(query.get(), 3)));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1 a 10 0", "3 c 30 1"}));
}

TEST(StoreWrites, OnlyAMailedLiveLinkHoldsBackAFreshOne) {
  // The e-mail goes out after the account is committed; a crash or a full disk in
  // between leaves a link nobody received, and the owner's sign-in must mail another.
  testing::TempDir dir;
  auto store = Store::open(dir.path() / "db.sqlite3", nullptr);
  ASSERT_TRUE(store.ok());
  NewVerification first{.token_hash = hash_token("first"), .now_ms = 1, .expires_ms = 1000};
  auto created = store.value()->create_account({.name = "Ada",
                                                .username = "ada",
                                                .email = "ada@example.com",
                                                .graduation_year = 2020,
                                                .country = "Other",
                                                .password_hash = "h",
                                                .verified = false,
                                                .now_ms = 1},
                                               first);
  ASSERT_TRUE(created.ok());
  ASSERT_EQ(created.value(), SignupOutcome::created);
  auto account = store.value()->find_account("ada");
  ASSERT_TRUE(account.ok() && account.value());
  const std::int64_t id = account.value()->id;

  NewVerification second{.token_hash = hash_token("second"), .now_ms = 2, .expires_ms = 1000};
  auto renewed = store.value()->renew_verification(id, second);
  ASSERT_TRUE(renewed.ok());
  EXPECT_TRUE(renewed.value()) << "the unmailed first link held the second back";

  ASSERT_TRUE(store.value()->mark_mailed(second.token_hash, 3).ok());
  NewVerification third{.token_hash = hash_token("third"), .now_ms = 4, .expires_ms = 1000};
  renewed = store.value()->renew_verification(id, third);
  ASSERT_TRUE(renewed.ok());
  EXPECT_FALSE(renewed.value()) << "a live mailed link was replaced";
  // Every link issued still verifies, mailed or not.
  auto verified = store.value()->verify_email(first.token_hash, 5);
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(verified.value());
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

  // What the login handler learns of one attempt: the verdict on the key's history and
  // the rows the store wrote ahead for it.
  struct Begun {
    std::int64_t wait_ms = 0;
    bool crowded = false;
    std::vector<std::int64_t> rows;
    LoginAttempt attempt;
  };

  // One key, judged as a lock, like an account and address pair.
  Begun begin(std::int64_t now_ms) {
    const std::vector<std::string> keys = {"pair:1@a"};
    Begun begun;
    auto attempt = store_->begin_login_attempt(
        keys, now_ms - history_ms(limit_), now_ms - limit_.pending_ms, now_ms,
        [&](std::span<const std::vector<FailureRecord>> histories) {
          LoginVerdict verdict = judge_login(limit_, {.pair = histories[0]}, now_ms);
          begun.wait_ms = verdict.wait_ms;
          begun.crowded = verdict.crowded;
          return verdict.wait_ms == 0;
        });
    EXPECT_TRUE(attempt.ok());
    if (attempt.ok()) begun.attempt = std::move(attempt).value();
    begun.rows = begun.attempt.rows;
    return begun;
  }
  void wrong(const Begun& begun) { EXPECT_TRUE(store_->settle_login_attempt(begun.attempt).ok()); }
  void right(const Begun& begun) {
    EXPECT_TRUE(store_->forgive_login_attempt(begun.attempt, "pair:1@a").ok());
  }

  testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  LoginLimit limit_{
      .max_failures = 3, .window_ms = 60'000, .lockout_ms = 900'000, .pending_ms = 10'000};
  int addresses_ = 0;
};

TEST_F(LoginAttempts, AttemptsBeingCheckedHoldOthersBackOnlyForAMoment) {
  Begun a = begin(0), b = begin(1), c = begin(2);
  Begun held = begin(3);
  EXPECT_TRUE(held.crowded);
  EXPECT_EQ(held.wait_ms, 1000);
  EXPECT_TRUE(held.rows.empty());
  // Once one of them turns out right, there is room again.
  right(b);
  Begun d = begin(4);
  EXPECT_EQ(d.wait_ms, 0);
  EXPECT_EQ(d.rows.size(), 1u);
  // Three wrong ones lock the key for the lockout's length from the last of them.
  wrong(a);
  wrong(c);
  wrong(d);
  Begun locked = begin(5);
  EXPECT_FALSE(locked.crowded);
  EXPECT_EQ(locked.wait_ms, 900'000 + 4 - 5);
}

TEST_F(LoginAttempts, ASuccessForgivesOnlyFailuresAlreadySettled) {
  Begun a = begin(1), b = begin(2);
  Begun owner = begin(3);
  EXPECT_EQ(owner.wait_ms, 0);
  // The first guess is found wrong before the owner's password is found right, the
  // second only after.
  wrong(a);
  right(owner);
  wrong(b);
  // So the second still counts and the first does not: two more reach the limit.
  Begun c = begin(20), d = begin(21);
  EXPECT_EQ(c.wait_ms, 0);
  EXPECT_EQ(d.wait_ms, 0);
  EXPECT_TRUE(begin(22).crowded);
  wrong(c);
  wrong(d);
  EXPECT_EQ(begin(23).wait_ms, 900'000 + 21 - 23);
}

TEST_F(LoginAttempts, AnAttemptNeverSettledStopsCountingAfterAWhile) {
  // As when the process stops in the middle of checking the passwords.
  Begun a = begin(0);
  begin(1);
  begin(2);
  EXPECT_TRUE(begin(9'999).crowded);
  Begun later = begin(10'002);
  EXPECT_EQ(later.wait_ms, 0);
  // Should the first one be settled that late after all, it does not come back.
  wrong(a);
  wrong(later);
  begin(10'003);
  EXPECT_EQ(begin(10'004).wait_ms, 0);
}

}  // namespace
}  // namespace vk::service
