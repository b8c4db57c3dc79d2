#include "card_store.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "statements.hpp"

namespace vk::service {

using namespace statements;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

constexpr std::string_view kCardColumns =
    "SELECT c.id, c.note_id, c.cloze, n.front, n.back, n.tags, q.external_id, q.subject, "
    "q.system, c.suspended, c.deleted, n.deleted, c.state, c.due, c.stability, c.difficulty, "
    "c.scheduled_days, c.learning_steps, c.reps, c.lapses, c.last_review, c.created_at, "
    "c.updated_at, c.qbank_id FROM cards c JOIN card_notes n ON n.id = c.note_id "
    "LEFT JOIN questions q ON q.id = n.question_id ";

std::optional<std::int64_t> optional_integer(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.integer(column);
}

CardRecord read_card(const Statement& row) {
  CardRecord card;
  card.id = row.integer(0);
  card.note_id = row.integer(1);
  card.cloze = optional_integer(row, 2);
  card.front = row.text(3);
  card.back = row.text(4);
  card.tags_json = row.text(5);
  card.question_id = row.optional_text(6);
  card.subject = row.optional_text(7);
  card.system = row.optional_text(8);
  card.suspended = row.integer(9) != 0;
  card.deleted = row.integer(10) != 0;
  card.note_deleted = row.integer(11) != 0;
  card.schedule = CardSchedule{.state = row.integer(12),
                               .due_ms = row.integer(13),
                               .stability = row.real(14),
                               .difficulty = row.real(15),
                               .scheduled_days = row.integer(16),
                               .learning_steps = row.integer(17),
                               .reps = row.integer(18),
                               .lapses = row.integer(19),
                               .last_review_ms = optional_integer(row, 20)};
  card.created_at = row.integer(21);
  card.updated_at = row.integer(22);
  card.qbank_id = row.integer(23);
  return card;
}

void bind_optional(Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind_null(index);
  }
}

StoreResult<std::optional<CardRecord>> read_one(Connection& db, std::int64_t user_id,
                                                std::int64_t card_id) {
  static const std::string sql = std::string(kCardColumns) + "WHERE c.id = ?1 AND c.user_id = ?2";
  return first_row(db, sql, read_card, card_id, user_id);
}

// The note's cards but those whose cloze left it, by cloze number.
StoreResult<std::vector<CardRecord>> note_cards(Connection& db, std::int64_t note_id) {
  static const std::string sql =
      std::string(kCardColumns) + "WHERE c.note_id = ?1 AND c.deleted <> 1 ORDER BY c.cloze, c.id";
  return all_rows(db, sql, read_card, note_id);
}

bool insert_card(Connection& db, std::int64_t note_id, std::int64_t user_id, std::int64_t qbank_id,
                 std::optional<std::int64_t> cloze, std::int64_t now) {
  auto insert = db.prepare(
      "INSERT INTO cards (note_id, user_id, qbank_id, cloze, due, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?5)");
  insert.bind(1, note_id).bind(2, user_id).bind(3, qbank_id);
  bind_optional(insert, 4, cloze);
  insert.bind(5, now);
  return insert.run();
}

void bind_schedule(Statement& statement, int first, const CardSchedule& s) {
  statement.bind(first, s.state).bind(first + 1, s.due_ms).bind_real(first + 2, s.stability);
  statement.bind_real(first + 3, s.difficulty).bind(first + 4, s.scheduled_days);
  statement.bind(first + 5, s.learning_steps).bind(first + 6, s.reps).bind(first + 7, s.lapses);
}

bool write_schedule(Connection& db, std::int64_t card_id, const CardSchedule& s) {
  auto update = db.prepare(
      "UPDATE cards SET state = ?2, due = ?3, stability = ?4, difficulty = ?5, "
      "scheduled_days = ?6, learning_steps = ?7, reps = ?8, lapses = ?9, last_review = ?10 "
      "WHERE id = ?1");
  update.bind(1, card_id);
  bind_schedule(update, 2, s);
  bind_optional(update, 10, s.last_review_ms);
  return update.run();
}

// One account's grades and undos take turns, so that a retried review id is seen by its
// retry and an undo never meets a grade halfway.
std::array<std::string, 1> grading_key(std::int64_t user_id) {
  return {"card reviews of account " + std::to_string(user_id)};
}

}  // namespace

StoreResult<std::optional<std::int64_t>> CardStore::question_row(std::int64_t qbank_id,
                                                                 std::string_view external_id) {
  return with_connection(database_, [&](Connection& db) {
    return first_row(
        db, "SELECT id FROM questions WHERE qbank_id = ?1 AND external_id = ?2 AND retired = 0",
        [](const Statement& row) { return row.integer(0); }, qbank_id, external_id);
  });
}

StoreResult<std::vector<CardRecord>> CardStore::create_note(const NewCardNote& note) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<std::vector<CardRecord>> {
    Transaction transaction(db);
    if (!transaction.begun()) return failure(db);
    auto insert = db.prepare(
        "INSERT INTO card_notes (user_id, qbank_id, front, back, tags, question_id, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) RETURNING id");
    insert.bind(1, note.user_id).bind(2, note.qbank_id).bind(3, note.front).bind(4, note.back);
    insert.bind(5, note.tags_json);
    bind_optional(insert, 6, note.question_row);
    insert.bind(7, note.now_ms);
    if (insert.step() != kRow) return failure(db);
    const std::int64_t note_id = insert.integer(0);
    if (!insert.run()) return failure(db);
    if (note.clozes.empty()) {
      if (!insert_card(db, note_id, note.user_id, note.qbank_id, std::nullopt, note.now_ms)) {
        return failure(db);
      }
    }
    for (std::int64_t cloze : note.clozes) {
      if (!insert_card(db, note_id, note.user_id, note.qbank_id, cloze, note.now_ms)) {
        return failure(db);
      }
    }
    auto cards = note_cards(db, note_id);
    if (!cards) return cards;
    if (!transaction.commit()) return failure(db);
    return cards;
  });
}

StoreResult<std::optional<CardRecord>> CardStore::card(std::int64_t user_id, std::int64_t card_id) {
  return with_connection(database_, [&](Connection& db) { return read_one(db, user_id, card_id); });
}

StoreResult<std::optional<std::vector<CardRecord>>> CardStore::change_note(
    std::int64_t user_id, std::int64_t card_id, const NoteChange& change) {
  using Answer = StoreResult<std::optional<std::vector<CardRecord>>>;
  return with_connection(database_, [&](Connection& db) -> Answer {
    Transaction transaction(db);
    if (!transaction.lock_rows("SELECT 1 FROM cards WHERE id = ?1 FOR NO KEY UPDATE", card_id)) {
      return failure(db);
    }
    auto found = read_one(db, user_id, card_id);
    if (!found) return std::move(found).take_error();
    if (!found.value()) return std::optional<std::vector<CardRecord>>();
    const std::int64_t note_id = found.value()->note_id;
    const std::int64_t now = change.now_ms;
    if (change.deleted) {
      const bool deleted = *change.deleted;
      if (!execute(db, "UPDATE card_notes SET deleted = ?2, updated_at = ?3 WHERE id = ?1", note_id,
                   std::int64_t{deleted ? 1 : 0}, now) ||
          !execute(db,
                   "UPDATE cards SET deleted = ?2, updated_at = ?4 WHERE note_id = ?1 AND "
                   "deleted = ?3",
                   note_id, std::int64_t{deleted ? 2 : 0}, std::int64_t{deleted ? 0 : 2}, now)) {
        return failure(db);
      }
    }
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"UPDATE card_notes SET front = ?2, updated_at = ?3 WHERE id = ?1", &change.front},
        {"UPDATE card_notes SET back = ?2, updated_at = ?3 WHERE id = ?1", &change.back},
        {"UPDATE card_notes SET tags = ?2, updated_at = ?3 WHERE id = ?1", &change.tags_json}};
    bool text_changed = false;
    for (const auto& [sql, value] : texts) {
      if (!*value) continue;
      text_changed = true;
      if (!execute(db, sql, note_id, std::string_view(**value), now)) return failure(db);
    }
    if (text_changed &&
        !execute(db, "UPDATE cards SET updated_at = ?2 WHERE note_id = ?1 AND deleted = 0", note_id,
                 now)) {
      return failure(db);
    }
    if (change.clozes) {
      // Every card the note has had, by cloze number (none: the plain card).
      std::map<std::optional<std::int64_t>, std::pair<std::int64_t, std::int64_t>> existing;
      {
        auto rows = all_rows(
            db, "SELECT cloze, id, deleted FROM cards WHERE note_id = ?1",
            [](const Statement& row) {
              return std::make_tuple(optional_integer(row, 0), row.integer(1), row.integer(2));
            },
            note_id);
        if (!rows) return std::move(rows).take_error();
        for (const auto& [cloze, id, deleted] : rows.value()) existing[cloze] = {id, deleted};
      }
      std::vector<std::optional<std::int64_t>> wanted;
      if (change.clozes->empty()) wanted.emplace_back();
      for (std::int64_t n : *change.clozes) wanted.emplace_back(n);
      for (const auto& cloze : wanted) {
        auto at = existing.find(cloze);
        if (at == existing.end()) {
          if (!insert_card(db, note_id, user_id, found.value()->qbank_id, cloze, now)) {
            return failure(db);
          }
        } else if (at->second.second == 1) {
          // A cloze number that comes back brings its card back, with its history.
          if (!execute(db, "UPDATE cards SET deleted = 0, updated_at = ?2 WHERE id = ?1",
                       at->second.first, now)) {
            return failure(db);
          }
        }
      }
      for (const auto& [cloze, row] : existing) {
        if (row.second != 0 || std::find(wanted.begin(), wanted.end(), cloze) != wanted.end()) {
          continue;
        }
        if (!execute(db, "UPDATE cards SET deleted = 1, updated_at = ?2 WHERE id = ?1", row.first,
                     now)) {
          return failure(db);
        }
      }
    }
    if (change.suspended &&
        !execute(db, "UPDATE cards SET suspended = ?2, updated_at = ?3 WHERE id = ?1", card_id,
                 std::int64_t{*change.suspended ? 1 : 0}, now)) {
      return failure(db);
    }
    auto cards = note_cards(db, note_id);
    if (!cards) return std::move(cards).take_error();
    if (!transaction.commit()) return failure(db);
    return std::optional<std::vector<CardRecord>>(std::move(cards).value());
  });
}

StoreResult<CardPage> CardStore::cards(const CardFilter& filter) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<CardPage> {
    const bool sqlite = db.dialect() == Dialect::sqlite;
    std::vector<std::variant<std::int64_t, std::string>> values = {filter.user_id, filter.qbank_id};
    auto next = [&](std::variant<std::int64_t, std::string> value) {
      values.push_back(std::move(value));
      std::string placeholder = "?";
      placeholder += std::to_string(values.size());
      return placeholder;
    };
    std::string where = "WHERE c.user_id = ?1 AND c.qbank_id = ?2 AND c.deleted = 0 ";
    if (filter.text) {
      const std::string p = next(*filter.text);
      where += "AND (" + std::string(sqlite ? "instr" : "strpos") + "(lower(n.front), lower(" + p +
               ")) > 0 OR " + std::string(sqlite ? "instr" : "strpos") + "(lower(n.back), lower(" +
               p + ")) > 0) ";
    }
    if (filter.tag) {
      const std::string p = next(*filter.tag);
      where += sqlite
                   ? "AND EXISTS (SELECT 1 FROM json_each(n.tags) t WHERE lower(t.value) = lower(" +
                         p + ")) "
                   : "AND EXISTS (SELECT 1 FROM jsonb_array_elements_text(n.tags::jsonb) AS "
                     "t(value) WHERE lower(t.value) = lower(" +
                         p + ")) ";
    }
    if (filter.subject) where += "AND q.subject = " + next(*filter.subject) + " ";
    if (filter.system) where += "AND q.system = " + next(*filter.system) + " ";
    if (filter.state) where += "AND c.suspended = 0 AND c.state = " + next(*filter.state) + " ";
    if (filter.suspended) where += "AND c.suspended = 1 ";
    if (filter.due_from || filter.due_until) where += "AND c.suspended = 0 AND c.state <> 0 ";
    if (filter.due_from) where += "AND c.due >= " + next(*filter.due_from) + " ";
    if (filter.due_until) where += "AND c.due < " + next(*filter.due_until) + " ";

    auto bind_values = [&](Statement& statement) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
          statement.bind(index, *number);
        } else {
          statement.bind(index, std::string_view(std::get<std::string>(values[i])));
        }
      }
    };
    CardPage page;
    {
      auto count = db.prepare(
          "SELECT COUNT(*) FROM cards c JOIN card_notes n ON n.id = c.note_id LEFT JOIN questions "
          "q ON q.id = n.question_id " +
          where);
      bind_values(count);
      if (count.step() != kRow) return failure(db);
      page.total = count.integer(0);
      count.run();
    }
    const std::string limit = next(filter.limit);
    const std::string offset = next(filter.offset);
    auto query =
        db.prepare(std::string(kCardColumns) + where +
                   "ORDER BY c.created_at DESC, c.id DESC LIMIT " + limit + " OFFSET " + offset);
    bind_values(query);
    int rc = kRow;
    while ((rc = query.step()) == kRow) page.cards.push_back(read_card(query));
    if (rc != kDone) return failure(db);
    return page;
  });
}

StoreResult<DeckDay> CardStore::deck_day(std::int64_t user_id, std::int64_t qbank_id,
                                         std::int64_t day_start, std::int64_t day_end,
                                         std::int64_t tomorrow_end) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<DeckDay> {
    DeckDay day;
    {
      auto log = db.prepare(
          "SELECT COALESCE(SUM(CASE WHEN state_before = 0 THEN 1 ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN state_before = 2 THEN 1 ELSE 0 END), 0) FROM card_reviews "
          "WHERE user_id = ?1 AND qbank_id = ?2 AND reviewed_at >= ?3");
      log.bind(1, user_id).bind(2, qbank_id).bind(3, day_start);
      if (log.step() != kRow) return failure(db);
      day.new_reviewed = log.integer(0);
      day.review_reviewed = log.integer(1);
      log.run();
    }
    // Each count a range of the index of showable cards, read from the index alone.
    constexpr std::string_view kShowable =
        "(SELECT COUNT(*) FROM cards WHERE user_id = ?1 AND qbank_id = ?2 AND deleted = 0 AND "
        "suspended = 0 AND ";
    static const std::string sql = "SELECT " + std::string(kShowable) + "state = 0), " +
                                   std::string(kShowable) + "state IN (1, 3) AND due < ?3), " +
                                   std::string(kShowable) + "state = 2 AND due < ?3), " +
                                   std::string(kShowable) + "state IN (1, 2, 3) AND due < ?4)";
    auto cards = db.prepare(sql);
    cards.bind(1, user_id).bind(2, qbank_id).bind(3, day_end).bind(4, tomorrow_end);
    if (cards.step() != kRow) return failure(db);
    day.fresh = cards.integer(0);
    day.learning_today = cards.integer(1);
    day.review_today = cards.integer(2);
    day.due_by_tomorrow = cards.integer(3);
    cards.run();
    return day;
  });
}

StoreResult<DueCards> CardStore::due_cards(const DueQuery& query) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<DueCards> {
    static const std::string showable = std::string(kCardColumns) +
                                        "WHERE c.user_id = ?1 AND c.qbank_id = ?2 AND "
                                        "c.deleted = 0 AND c.suspended = 0 AND ";
    // Two states merged in due order: chosen from the index alone, and only the chosen ones
    // read in full, since a deck may hold thousands of overdue learning cards.
    static const std::string learning =
        std::string(kCardColumns) +
        "WHERE c.id IN (SELECT id FROM cards WHERE user_id = ?1 AND qbank_id = ?2 AND "
        "deleted = 0 AND suspended = 0 AND state IN (1, 3) AND due <= ?3 ORDER BY due, id "
        "LIMIT ?4) ORDER BY c.due, c.id";
    static const std::string reviews =
        showable + "c.state = 2 AND c.due < ?3 ORDER BY c.due, c.id LIMIT ?4";
    // A new card is due from its making, so due order is the order they were made.
    static const std::string fresh = showable + "c.state = 0 ORDER BY c.due, c.id LIMIT ?3";
    DueCards due;
    auto learning_rows = all_rows(db, learning, read_card, query.user_id, query.qbank_id,
                                  query.learning_until, query.limit);
    if (!learning_rows) return std::move(learning_rows).take_error();
    due.learning = std::move(learning_rows).value();
    if (query.reviews > 0) {
      auto rows = all_rows(db, reviews, read_card, query.user_id, query.qbank_id,
                           query.reviews_until, std::min(query.reviews, query.limit));
      if (!rows) return std::move(rows).take_error();
      due.reviews = std::move(rows).value();
    }
    if (query.fresh > 0) {
      auto rows = all_rows(db, fresh, read_card, query.user_id, query.qbank_id,
                           std::min(query.fresh, query.limit));
      if (!rows) return std::move(rows).take_error();
      due.fresh = std::move(rows).value();
    }
    return due;
  });
}

StoreResult<GradeOutcome> CardStore::grade(std::int64_t user_id, std::int64_t card_id,
                                           std::string_view review_id, const DecideGrade& decide) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<GradeOutcome> {
    Transaction transaction(db);
    if (!transaction.lock_keys(grading_key(user_id))) return failure(db);
    {
      auto earlier = db.prepare(
          "SELECT card_id, state_after, due_after, stability_after, difficulty_after, "
          "scheduled_days_after, learning_steps_after, reps_after, lapses_after, reviewed_at "
          "FROM card_reviews WHERE user_id = ?1 AND review_id = ?2");
      earlier.bind(1, user_id).bind(2, review_id);
      const int rc = earlier.step();
      if (rc != kRow && rc != kDone) return failure(db);
      if (rc == kRow) {
        const std::int64_t first_card = earlier.integer(0);
        const CardSchedule after{.state = earlier.integer(1),
                                 .due_ms = earlier.integer(2),
                                 .stability = earlier.real(3),
                                 .difficulty = earlier.real(4),
                                 .scheduled_days = earlier.integer(5),
                                 .learning_steps = earlier.integer(6),
                                 .reps = earlier.integer(7),
                                 .lapses = earlier.integer(8),
                                 .last_review_ms = earlier.integer(9)};
        earlier.run();
        auto card = read_one(db, user_id, first_card);
        if (!card) return std::move(card).take_error();
        if (!card.value()) return GradeOutcome{};
        card.value()->schedule = after;
        return GradeOutcome{.kind = GradeOutcome::Kind::repeated, .card = *card.value()};
      }
    }
    auto found = read_one(db, user_id, card_id);
    if (!found) return std::move(found).take_error();
    if (!found.value() || found.value()->deleted) return GradeOutcome{};
    CardRecord card = *found.value();
    const std::optional<ReviewRecord> review = decide(card);
    if (!review) return GradeOutcome{};
    auto insert = db.prepare(
        "INSERT INTO card_reviews (card_id, user_id, qbank_id, review_id, grade, reviewed_at, "
        "elapsed_days, state_before, due_before, stability_before, difficulty_before, "
        "scheduled_days_before, learning_steps_before, reps_before, lapses_before, "
        "last_review_before, state_after, due_after, stability_after, difficulty_after, "
        "scheduled_days_after, learning_steps_after, reps_after, lapses_after) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
        "?22, ?23, ?24)");
    insert.bind(1, card.id).bind(2, user_id).bind(3, card.qbank_id).bind(4, review_id);
    insert.bind(5, review->grade).bind(6, review->reviewed_at).bind(7, review->elapsed_days);
    bind_schedule(insert, 8, review->before);
    bind_optional(insert, 16, review->before.last_review_ms);
    bind_schedule(insert, 17, review->after);
    if (!insert.run()) return failure(db);
    if (!write_schedule(db, card.id, review->after)) return failure(db);
    // Committed before anyone is told: an acknowledged grade is on disk.
    if (!transaction.commit()) return failure(db);
    card.schedule = review->after;
    return GradeOutcome{.kind = GradeOutcome::Kind::graded, .card = std::move(card)};
  });
}

StoreResult<UndoOutcome> CardStore::undo_last_review(std::int64_t user_id, std::int64_t card_id) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<UndoOutcome> {
    Transaction transaction(db);
    if (!transaction.lock_keys(grading_key(user_id))) return failure(db);
    auto found = read_one(db, user_id, card_id);
    if (!found) return std::move(found).take_error();
    if (!found.value() || found.value()->deleted) return UndoOutcome::no_card;
    auto last = first_row(
        db,
        "SELECT id, state_before, due_before, stability_before, difficulty_before, "
        "scheduled_days_before, learning_steps_before, reps_before, lapses_before, "
        "last_review_before FROM card_reviews WHERE card_id = ?1 ORDER BY id DESC LIMIT 1",
        [](const Statement& row) {
          return std::make_pair(row.integer(0),
                                CardSchedule{.state = row.integer(1),
                                             .due_ms = row.integer(2),
                                             .stability = row.real(3),
                                             .difficulty = row.real(4),
                                             .scheduled_days = row.integer(5),
                                             .learning_steps = row.integer(6),
                                             .reps = row.integer(7),
                                             .lapses = row.integer(8),
                                             .last_review_ms = optional_integer(row, 9)});
        },
        card_id);
    if (!last) return std::move(last).take_error();
    if (!last.value()) return UndoOutcome::nothing;
    if (!write_schedule(db, card_id, last.value()->second) ||
        !execute(db, "DELETE FROM card_reviews WHERE id = ?1", last.value()->first)) {
      return failure(db);
    }
    if (!transaction.commit()) return failure(db);
    return UndoOutcome::undone;
  });
}

StoreResult<DeckStatsRecord> CardStore::stats(std::int64_t user_id, std::int64_t qbank_id,
                                              std::int64_t from, std::int64_t days,
                                              std::int64_t reviews_from, std::int64_t review_days,
                                              std::int64_t mature_ms) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<DeckStatsRecord> {
    DeckStatsRecord stats;
    stats.due_days.assign(static_cast<std::size_t>(days), 0);
    stats.reviews_per_day.assign(static_cast<std::size_t>(review_days), 0);
    auto per_day = [](const Statement& row) {
      return std::make_pair(row.integer(0), row.integer(1));
    };
    {
      auto rows = all_rows(
          db,
          "SELECT CASE WHEN due < ?3 THEN -1 ELSE (due - ?3) / ?5 END AS day, COUNT(*) FROM cards "
          "WHERE user_id = ?1 AND qbank_id = ?2 AND deleted = 0 AND suspended = 0 AND state <> 0 "
          "AND due < ?4 GROUP BY 1",
          per_day, user_id, qbank_id, from, from + days * kDayMs, kDayMs);
      if (!rows) return std::move(rows).take_error();
      for (const auto& [day, count] : rows.value()) {
        if (day < 0) {
          stats.due_before += count;
        } else if (day < days) {
          stats.due_days[static_cast<std::size_t>(day)] += count;
        }
      }
    }
    {
      auto rows = all_rows(db,
                           "SELECT (reviewed_at - ?3) / ?5 AS day, COUNT(*) FROM card_reviews "
                           "WHERE user_id = ?1 AND qbank_id = ?2 AND reviewed_at >= ?3 AND "
                           "reviewed_at < ?4 GROUP BY 1",
                           per_day, user_id, qbank_id, reviews_from,
                           reviews_from + review_days * kDayMs, kDayMs);
      if (!rows) return std::move(rows).take_error();
      for (const auto& [day, count] : rows.value()) {
        if (day >= 0 && day < review_days)
          stats.reviews_per_day[static_cast<std::size_t>(day)] = count;
      }
    }
    {
      auto row =
          first_row(db,
                    "SELECT COUNT(*), COALESCE(SUM(CASE WHEN grade > 1 THEN 1 ELSE 0 END), 0) FROM "
                    "card_reviews WHERE user_id = ?1 AND qbank_id = ?2 AND state_before = 2 AND "
                    "last_review_before IS NOT NULL AND reviewed_at - last_review_before >= ?3",
                    per_day, user_id, qbank_id, mature_ms);
      if (!row) return std::move(row).take_error();
      if (row.value()) {
        stats.mature_reviews = row.value()->first;
        stats.mature_recalled = row.value()->second;
      }
    }
    auto rows = all_rows(
        db,
        "SELECT state, suspended, COUNT(*) FROM cards WHERE user_id = ?1 AND qbank_id = ?2 AND "
        "deleted = 0 GROUP BY state, suspended",
        [](const Statement& row) {
          return std::make_tuple(row.integer(0), row.integer(1), row.integer(2));
        },
        user_id, qbank_id);
    if (!rows) return std::move(rows).take_error();
    for (const auto& [state, suspended, count] : rows.value()) {
      if (suspended != 0) {
        stats.suspended += count;
      } else if (state >= 0 && state < 4) {
        stats.states.at(static_cast<std::size_t>(state)) += count;
      }
    }
    return stats;
  });
}

StoreResult<DeckSettingsRecord> CardStore::settings(std::int64_t user_id, std::int64_t qbank_id) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<DeckSettingsRecord> {
    DeckSettingsRecord settings;
    auto row = first_row(
        db,
        "SELECT new_per_day, reviews_per_day, desired_retention, parameters FROM card_decks "
        "WHERE user_id = ?1 AND qbank_id = ?2",
        [](const Statement& r) {
          return DeckSettingsRecord{.new_per_day = r.integer(0),
                                    .reviews_per_day = r.integer(1),
                                    .desired_retention = r.real(2),
                                    .parameters_json = r.optional_text(3)};
        },
        user_id, qbank_id);
    if (!row) return std::move(row).take_error();
    if (row.value()) settings = *row.value();
    return settings;
  });
}

StoreResult<std::int64_t> CardStore::review_count(std::int64_t user_id, std::int64_t qbank_id) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<std::int64_t> {
    auto count = first_row(
        db, "SELECT COUNT(*) FROM card_reviews WHERE user_id = ?1 AND qbank_id = ?2",
        [](const Statement& r) { return r.integer(0); }, user_id, qbank_id);
    if (!count) return std::move(count).take_error();
    return count.value().value_or(0);
  });
}

StoreStatus CardStore::save_settings(std::int64_t user_id, std::int64_t qbank_id,
                                     const DeckSettingsRecord& settings, std::int64_t now_ms) {
  return with_connection(database_, [&](Connection& db) -> StoreStatus {
    auto upsert = db.prepare(
        "INSERT INTO card_decks (user_id, qbank_id, new_per_day, reviews_per_day, "
        "desired_retention, parameters, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT (user_id, qbank_id) DO UPDATE SET new_per_day = excluded.new_per_day, "
        "reviews_per_day = excluded.reviews_per_day, desired_retention = "
        "excluded.desired_retention, parameters = excluded.parameters, updated_at = "
        "excluded.updated_at");
    upsert.bind(1, user_id).bind(2, qbank_id).bind(3, settings.new_per_day);
    upsert.bind(4, settings.reviews_per_day).bind_real(5, settings.desired_retention);
    if (settings.parameters_json) {
      upsert.bind(6, std::string_view(*settings.parameters_json));
    } else {
      upsert.bind_null(6);
    }
    upsert.bind(7, now_ms);
    if (!upsert.run()) return failure(db);
    return Done{};
  });
}

}  // namespace vk::service
