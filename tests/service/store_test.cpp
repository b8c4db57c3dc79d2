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

}  // namespace
}  // namespace vk::service
