// Data for bench/study.sh, never part of the service:
//
//   vk-study-generate bank SLUG N              a valid bank file of N questions on stdout
//   vk-study-generate history DB SLUG USER N   N answers of USER in SLUG, written straight
//                                              into the service's database: ended tests of
//                                              40 questions, about 60 % right, 5 % marked
//
// The history goes in by SQL because 20,000 answers through the API would take most of
// the benchmark's time; its rows are those the service itself writes.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "qbank_format.hpp"

namespace {

using nlohmann::json;
using vk::service::qbank_subjects;
using vk::service::qbank_systems;

constexpr int kItemsPerTest = 40;

int usage() {
  std::cerr << "usage: vk-study-generate bank SLUG N\n"
               "       vk-study-generate history DB SLUG USER N\n";
  return 2;
}

int bank(const std::string& slug, int count) {
  std::mt19937 random(42);
  json questions = json::array();
  const auto subjects = qbank_subjects();
  const auto systems = qbank_systems();
  for (int i = 0; i < count; ++i) {
    const std::string id = "g-" + std::to_string(i + 1);
    questions.push_back(
        {{"id", id},
         {"subject", subjects[random() % subjects.size()].code},
         {"system", systems[random() % systems.size()].code},
         {"stem", "Generated question " + id + ". Which option is right?"},
         {"options",
          {{"A", "First"}, {"B", "Second"}, {"C", "Third"}, {"D", "Fourth"}, {"E", "Fifth"}}},
         {"answer", std::string(1, static_cast<char>('A' + random() % 5))},
         {"explanation", "Because the generator said so."},
         {"objective", "Nothing but timing."}});
  }
  json file = {{"format", 1},
               {"slug", slug},
               {"title", "Generated"},
               {"sample", false},
               {"questions", questions}};
  std::cout << file.dump(1) << "\n";
  return 0;
}

bool exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::cerr << "vk-study-generate: " << (message ? message : "sql failed") << "\n";
    sqlite3_free(message);
    return false;
  }
  return true;
}

int rollback(sqlite3* db) {
  exec(db, "ROLLBACK");
  return 1;  // the process ends here, which closes the file
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};

int history(const std::string& file, const std::string& slug, const std::string& user, int count) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::cerr << "vk-study-generate: cannot open " << file << "\n";
    return 1;
  }
  std::int64_t user_id = 0;
  std::int64_t qbank_id = 0;
  std::vector<std::pair<std::int64_t, char>> questions;
  {
    Stmt q(db, "SELECT id FROM users WHERE username = ?");
    sqlite3_bind_text(q.s, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(q.s) == SQLITE_ROW) user_id = sqlite3_column_int64(q.s, 0);
    Stmt b(db, "SELECT id FROM qbanks WHERE slug = ?");
    sqlite3_bind_text(b.s, 1, slug.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(b.s) == SQLITE_ROW) qbank_id = sqlite3_column_int64(b.s, 0);
    Stmt l(db, "SELECT id, answer FROM questions WHERE qbank_id = ? AND retired = 0");
    sqlite3_bind_int64(l.s, 1, qbank_id);
    while (sqlite3_step(l.s) == SQLITE_ROW) {
      questions.emplace_back(sqlite3_column_int64(l.s, 0),
                             reinterpret_cast<const char*>(sqlite3_column_text(l.s, 1))[0]);
    }
  }
  if (user_id == 0 || qbank_id == 0 || questions.size() < kItemsPerTest) {
    std::cerr << "vk-study-generate: no user " << user << " or no bank " << slug << "\n";
    sqlite3_close(db);
    return 1;
  }
  std::mt19937 random(static_cast<unsigned>(user_id * 7919 + qbank_id));
  const std::int64_t start = 1'790'000'000'000;  // 2026-09
  if (!exec(db, "BEGIN")) return 1;
  Stmt test(db,
            "INSERT INTO tests (user_id, qbank_id, mode, pool, item_count, created_at, state, "
            "used_ms, ended_at, time_limit_ms) VALUES (?1, ?2, ?3, 'all', ?4, ?5, 'ended', 0, "
            "?5 + 600000, ?6)");
  Stmt item(db, "INSERT INTO test_items (test_id, position, question_id) VALUES (?, ?, ?)");
  Stmt answer(db,
              "INSERT INTO answers (test_id, position, user_id, qbank_id, question_id, choice, "
              "correct, answered_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  Stmt mark(db,
            "INSERT INTO item_marks (test_id, position, user_id, qbank_id, question_id, "
            "marked_at) VALUES (?, ?, ?, ?, ?, ?)");
  for (int done = 0, t = 0; done < count; ++t) {
    const int items = std::min(kItemsPerTest, count - done);
    const bool timed = t % 3 == 0;
    const std::int64_t at = start + static_cast<std::int64_t>(t) * 3'600'000;
    sqlite3_bind_int64(test.s, 1, user_id);
    sqlite3_bind_int64(test.s, 2, qbank_id);
    sqlite3_bind_text(test.s, 3, timed ? "timed" : "tutor", -1, SQLITE_STATIC);
    sqlite3_bind_int64(test.s, 4, items);
    sqlite3_bind_int64(test.s, 5, at);
    if (timed) {
      sqlite3_bind_int64(test.s, 6, 90'000LL * items);
    } else {
      sqlite3_bind_null(test.s, 6);
    }
    if (sqlite3_step(test.s) != SQLITE_DONE) return rollback(db);
    sqlite3_reset(test.s);
    const std::int64_t test_id = sqlite3_last_insert_rowid(db);
    // Distinct questions within a test.
    std::vector<std::size_t> picks;
    while (picks.size() < static_cast<std::size_t>(items)) {
      std::size_t pick = random() % questions.size();
      if (std::find(picks.begin(), picks.end(), pick) == picks.end()) picks.push_back(pick);
    }
    for (int p = 0; p < items; ++p) {
      const auto& [question_id, key] = questions[picks[static_cast<std::size_t>(p)]];
      const bool right = random() % 100 < 60;
      const char choice = right ? key : static_cast<char>('A' + (key - 'A' + 1) % 5);
      sqlite3_bind_int64(item.s, 1, test_id);
      sqlite3_bind_int64(item.s, 2, p + 1);
      sqlite3_bind_int64(item.s, 3, question_id);
      if (sqlite3_step(item.s) != SQLITE_DONE) return rollback(db);
      sqlite3_reset(item.s);
      const std::string letter(1, choice);
      sqlite3_bind_int64(answer.s, 1, test_id);
      sqlite3_bind_int64(answer.s, 2, p + 1);
      sqlite3_bind_int64(answer.s, 3, user_id);
      sqlite3_bind_int64(answer.s, 4, qbank_id);
      sqlite3_bind_int64(answer.s, 5, question_id);
      sqlite3_bind_text(answer.s, 6, letter.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(answer.s, 7, right ? 1 : 0);
      sqlite3_bind_int64(answer.s, 8, at + 10'000LL * p);
      if (sqlite3_step(answer.s) != SQLITE_DONE) return rollback(db);
      sqlite3_reset(answer.s);
      if (random() % 100 < 5) {
        sqlite3_bind_int64(mark.s, 1, test_id);
        sqlite3_bind_int64(mark.s, 2, p + 1);
        sqlite3_bind_int64(mark.s, 3, user_id);
        sqlite3_bind_int64(mark.s, 4, qbank_id);
        sqlite3_bind_int64(mark.s, 5, question_id);
        sqlite3_bind_int64(mark.s, 6, at + 10'000LL * p);
        if (sqlite3_step(mark.s) != SQLITE_DONE) return rollback(db);
        sqlite3_reset(mark.s);
      }
    }
    done += items;
  }
  bool ok = exec(db, "COMMIT");
  sqlite3_close(db);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "bank") return bank(args[1], std::atoi(args[2].c_str()));
  if (args.size() == 5 && args[0] == "history") {
    return history(args[1], args[2], args[3], std::atoi(args[4].c_str()));
  }
  return usage();
}
