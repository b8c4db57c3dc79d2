// Data for bench/flashcards.sh, never part of the service:
//
//   vk-flashcards-generate DB SLUG USER CARDS REVIEWS NOW_MS
//
// writes a deck of CARDS cards of USER in SLUG with REVIEWS reviews between them straight
// into the service's database, and prints the card ids, one a line. Each card's history
// is graded through the service's own scheduler (mostly Good, some Again, Hard and Easy)
// and ends at a random time of the last 30 days, so that the deck holds cards in every
// state, overdue ones among them; the rows are those the service itself writes.
// Through the API, 200,000 reviews would take most of the benchmark's time.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "fsrs.hpp"

namespace {

namespace fsrs = vk::service::fsrs;

constexpr std::int64_t kDayMs = fsrs::kDayMs;

int usage() {
  std::cerr << "usage: vk-flashcards-generate DB SLUG USER CARDS REVIEWS NOW_MS\n";
  return 2;
}

bool exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::cerr << "generate: " << (error != nullptr ? error : "?") << "\n";
    sqlite3_free(error);
    return false;
  }
  return true;
}

std::int64_t lookup(sqlite3* db, const char* sql, const std::string& key) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  std::int64_t id = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) id = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return id;
}

struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void bind(int i, std::int64_t v) const { sqlite3_bind_int64(s, i, v); }
  void bind(int i, double v) const { sqlite3_bind_double(s, i, v); }
  void bind(int i, const std::string& v) const {
    sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT);
  }
  void bind_schedule(int first, const fsrs::Card& c) const {
    bind(first, static_cast<std::int64_t>(c.state));
    bind(first + 1, c.due_ms);
    bind(first + 2, c.stability);
    bind(first + 3, c.difficulty);
    bind(first + 4, c.scheduled_days);
    bind(first + 5, c.learning_steps);
    bind(first + 6, c.reps);
    bind(first + 7, c.lapses);
  }
  bool run() const {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return usage();
  const std::string slug = argv[2];
  const std::string user = argv[3];
  const std::int64_t cards = std::stoll(argv[4]);
  const std::int64_t reviews = std::stoll(argv[5]);
  const std::int64_t now = std::stoll(argv[6]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return usage();
  const std::int64_t user_id = lookup(db, "SELECT id FROM users WHERE username = ?1", user);
  const std::int64_t qbank_id = lookup(db, "SELECT id FROM qbanks WHERE slug = ?1", slug);
  if (user_id == 0 || qbank_id == 0) {
    std::cerr << "generate: no user " << user << " or QBank " << slug << "\n";
    return 1;
  }
  if (!exec(db, "BEGIN")) return 1;
  const Statement note(db,
                       "INSERT INTO card_notes (user_id, qbank_id, front, back, tags, created_at, "
                       "updated_at) VALUES (?1, ?2, ?3, 'The back of a generated card.', "
                       "'[\"generated\"]', ?4, ?4)");
  const Statement card(db,
                       "INSERT INTO cards (note_id, user_id, qbank_id, state, due, stability, "
                       "difficulty, scheduled_days, learning_steps, reps, lapses, last_review, "
                       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                       "?11, ?12, ?13, ?13)");
  const Statement review(
      db,
      "INSERT INTO card_reviews (card_id, user_id, qbank_id, review_id, grade, reviewed_at, "
      "elapsed_days, state_before, due_before, stability_before, difficulty_before, "
      "scheduled_days_before, learning_steps_before, reps_before, lapses_before, "
      "last_review_before, state_after, due_after, stability_after, difficulty_after, "
      "scheduled_days_after, learning_steps_after, reps_after, lapses_after) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, ?24)");
  std::mt19937_64 random(20261217);
  const fsrs::Scheduler scheduler(fsrs::Options{.fuzz = true});
  std::int64_t written = 0;
  // Reviews spread evenly over nine cards in ten; the tenth stays new.
  const std::int64_t reviewed_cards = std::max<std::int64_t>(1, cards - cards / 10);
  std::int64_t reviewed = 0;
  for (std::int64_t i = 0; i < cards; ++i) {
    std::int64_t count = 0;
    if (i % 10 != 9) {
      count = reviews / reviewed_cards + (reviewed < reviews % reviewed_cards ? 1 : 0);
      ++reviewed;
    }
    // The history on a clock of its own from 0, then moved to end in the last 30 days.
    std::vector<std::pair<fsrs::Card, std::pair<fsrs::Card, int>>> steps;  // before, after, grade
    std::vector<std::int64_t> times;
    fsrs::Card state{.due_ms = 0};
    std::int64_t t = 0;
    for (std::int64_t r = 0; r < count; ++r) {
      t = std::max(t + 60'000, state.due_ms + static_cast<std::int64_t>(random() % (2 * kDayMs)));
      const std::uint64_t roll = random() % 100;
      const int grade = roll < 10 ? 1 : roll < 20 ? 2 : roll < 92 ? 3 : 4;
      const fsrs::Card after = scheduler.next(state, t, static_cast<fsrs::Grade>(grade), i + 1);
      steps.push_back({state, {after, grade}});
      times.push_back(t);
      state = after;
    }
    const std::int64_t end = now - static_cast<std::int64_t>(random() % (30 * kDayMs));
    const std::int64_t shift = end - t;
    const std::int64_t created = count == 0 ? end : times.front() + shift - 60'000;
    note.bind(1, user_id);
    note.bind(2, qbank_id);
    note.bind(3, "Generated card " + std::to_string(i + 1) + ": what does {{c1::it}} ask?");
    note.bind(4, created);
    if (!note.run()) return 1;
    const std::int64_t note_id = sqlite3_last_insert_rowid(db);
    auto moved = [&](fsrs::Card c) {
      if (c.reps > 0 || c.last_review_ms) c.due_ms += shift;
      if (c.last_review_ms) *c.last_review_ms += shift;
      return c;
    };
    fsrs::Card final = count == 0 ? fsrs::Card{.due_ms = created} : moved(state);
    card.bind(1, note_id);
    card.bind(2, user_id);
    card.bind(3, qbank_id);
    card.bind_schedule(4, final);
    if (final.last_review_ms) card.bind(12, *final.last_review_ms);
    card.bind(13, created);
    if (!card.run()) return 1;
    const std::int64_t card_id = sqlite3_last_insert_rowid(db);
    std::cout << card_id << "\n";
    for (std::size_t r = 0; r < steps.size(); ++r) {
      fsrs::Card before = r == 0 ? fsrs::Card{.due_ms = created} : moved(steps[r].first);
      const fsrs::Card after = moved(steps[r].second.first);
      const std::int64_t at = times[r] + shift;
      char id[64];
      std::snprintf(id, sizeof id, "%08llx-0000-4000-8000-%012llx",
                    static_cast<unsigned long long>(card_id),
                    static_cast<unsigned long long>(written));
      review.bind(1, card_id);
      review.bind(2, user_id);
      review.bind(3, qbank_id);
      review.bind(4, std::string(id));
      review.bind(5, static_cast<std::int64_t>(steps[r].second.second));
      review.bind(6, at);
      review.bind(7, fsrs::elapsed_days(before, at));
      review.bind_schedule(8, before);
      if (before.last_review_ms) review.bind(16, *before.last_review_ms);
      review.bind_schedule(17, after);
      if (!review.run()) return 1;
      ++written;
    }
  }
  if (!exec(db, "COMMIT")) return 1;
  sqlite3_close(db);
  std::cerr << "generate: " << cards << " cards, " << written << " reviews for " << user << " in "
            << slug << "\n";
  return 0;
}
