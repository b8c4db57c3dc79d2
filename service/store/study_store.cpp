// The store's study queries: tests, answers, marks, the builder's counts and performance.
#include <array>
#include <string>

#include "store.hpp"

namespace vk::service {

namespace {

// The account's tests in one bank (?1 user, ?2 bank) whose answers are not shown yet:
// running or suspended timed tests. Few, so answers are filtered against them instead of
// joining every answer to its test.
constexpr std::string_view kHiddenTests =
    "SELECT id FROM tests WHERE user_id = ?1 AND qbank_id = ?2 AND mode = 'timed' AND "
    "state <> 'ended'";

// The account's history in one bank (?1 user, ?2 bank), as three sets of question ids:
// answered at all, whose latest shown answer was wrong, and whose latest mark stands.
std::string history_sql(Dialect dialect) {
  // The latest answer per question is the row of the greatest (time, test). SQLite: taken
  // as one number, whose MAX row gives the bare columns: a third of the cost of a window
  // over 20,000 answers (milliseconds times 2^20 fit 64 bits until the year 2248).
  // PostgreSQL has no bare columns; DISTINCT ON keeps the first row per question instead.
  const std::string latest =
      dialect == Dialect::sqlite
          ? "SELECT a.question_id, a.correct, "
            "MAX(a.answered_at * 1048576 + a.test_id % 1048576) FROM answers a "
            "WHERE a.user_id = ?1 AND a.qbank_id = ?2 AND a.test_id NOT IN (SELECT id FROM hidden) "
            "GROUP BY a.question_id"
          : "SELECT DISTINCT ON (a.question_id) a.question_id, a.correct FROM answers a "
            "WHERE a.user_id = ?1 AND a.qbank_id = ?2 AND a.test_id NOT IN (SELECT id FROM hidden) "
            "ORDER BY a.question_id, a.answered_at DESC, a.test_id DESC";
  return "WITH used AS (SELECT DISTINCT question_id FROM answers WHERE user_id = ?1 AND "
         "qbank_id = ?2), hidden AS (" +
         std::string(kHiddenTests) + "), wrong AS (SELECT question_id FROM (" + latest +
         ") AS latest WHERE correct = 0), "
         "marks AS (SELECT question_id FROM (SELECT question_id, marked, ROW_NUMBER() OVER "
         "(PARTITION BY question_id ORDER BY marked_at DESC, test_id DESC, position DESC) AS "
         "latest "
         "FROM item_marks WHERE user_id = ?1 AND qbank_id = ?2) AS ranked "
         "WHERE latest = 1 AND marked = 1) ";
}

std::optional<std::int64_t> optional_integer(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.integer(column);
}

void bind_optional(Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind_null(index);
  }
}

// Returns an empty optional when no test has this id for this user, so another account's test
// looks the same as a missing one. The test row is read in its own block, which ends that
// statement's scope before the items query is prepared.
StoreResult<std::optional<TestRecord>> read_test(Connection& db, std::int64_t test_id,
                                                 std::int64_t user_id) {
  TestRecord test;
  {
    auto query = db.prepare(
        "SELECT t.id, t.user_id, b.slug, t.mode, t.pool, t.subjects, t.systems, t.time_limit_ms, "
        "t.created_at, t.state, t.used_ms, t.running_since, t.ended_at FROM tests t "
        "JOIN qbanks b ON b.id = t.qbank_id WHERE t.id = ? AND t.user_id = ?");
    query.bind(1, test_id).bind(2, user_id);
    int rc = query.step();
    // No row at all is the not-found case; any other code besides a row is a database failure.
    if (rc == kDone) return std::optional<TestRecord>();
    if (rc != kRow) return failure(db);
    test.id = query.integer(0);
    test.user_id = query.integer(1);
    test.qbank_slug = query.text(2);
    auto mode = parse_test_mode(query.text(3));
    auto pool = parse_question_pool(query.text(4));
    auto state = parse_test_state(query.text(9));
    // A mode, pool or state text that the parsers don't know is reported as an error, not mapped
    // to a default.
    if (!mode || !pool || !state) return StoreError{.message = "a test row with unknown terms"};
    test.mode = *mode;
    test.pool = *pool;
    test.state = *state;
    test.subjects_json = query.text(5);
    test.systems_json = query.text(6);
    test.time_limit_ms = optional_integer(query, 7);
    test.created_at = query.integer(8);
    test.used_ms = query.integer(10);
    test.running_since = optional_integer(query, 11);
    test.ended_at = optional_integer(query, 12);
    query.run();
  }
  // The LEFT JOINs keep items that have no answer, mark or highlight yet. Such an item reads with
  // an empty choice, correct and marked false, and highlights "[]". That is the same value the
  // highlights code stores by deleting the row.
  auto items = db.prepare(
      "SELECT i.position, i.question_id, a.choice, COALESCE(a.correct, 0), "
      "COALESCE(m.marked, 0), i.time_ms, COALESCE(h.ranges, '[]') FROM test_items i "
      "LEFT JOIN answers a ON a.test_id = i.test_id AND a.position = i.position "
      "LEFT JOIN item_marks m ON m.test_id = i.test_id AND m.position = i.position "
      "LEFT JOIN item_highlights h ON h.test_id = i.test_id AND h.position = i.position "
      "WHERE i.test_id = ? ORDER BY i.position");
  items.bind(1, test_id);
  int rc = kRow;
  // Steps until the statement stops giving rows; only kDone counts as a clean end, so a failure
  // partway through discards the items already collected.
  while ((rc = items.step()) == kRow) {
    test.items.push_back(TestItemRecord{.position = items.integer(0),
                                        .question_id = items.integer(1),
                                        .choice = items.optional_text(2),
                                        .correct = items.integer(3) != 0,
                                        .marked = items.integer(4) != 0,
                                        .time_ms = items.integer(5),
                                        .highlights_json = items.text(6)});
  }
  if (rc != kDone) return failure(db);
  return std::optional<TestRecord>(std::move(test));
}

// Applies each part present in the change in a fixed order: clock, answer, time, mark, highlights.
// It stops at the first statement that fails and returns false. The caller's transaction then
// leaves nothing committed.
bool write_change(Connection& db, const TestRecord& test, const TestChange& change) {
  if (change.clock) {
    auto update = db.prepare(
        "UPDATE tests SET state = ?, used_ms = ?, running_since = ?, ended_at = ? WHERE id = ?");
    // used_ms is written on every clock change, while running_since and ended_at become NULL when
    // the change leaves them empty.
    update.bind(1, to_text(change.state)).bind(2, change.used_ms);
    bind_optional(update, 3, change.running_since);
    bind_optional(update, 4, change.ended_at);
    update.bind(5, test.id);
    if (!update.run()) return false;
  }
  if (change.answer) {
    // The key is read inside the same statement, so the reply and the stored verdict
    // cannot disagree.
    static const std::string insert_sql =
        "INSERT INTO answers (test_id, position, user_id, qbank_id, question_id, choice, "
        "correct, answered_at) SELECT i.test_id, i.position, t.user_id, t.qbank_id, "
        "i.question_id, ?3, CAST(q.answer = ?3 AS INTEGER), ?4 FROM test_items i JOIN tests t ON "
        "t.id = "
        "i.test_id JOIN questions q ON q.id = i.question_id WHERE i.test_id = ?1 AND "
        "i.position = ?2";
    // A changed choice of a timed block rewrites its row; the tally's trigger follows.
    static const std::string replace_sql =
        insert_sql +
        " ON CONFLICT (test_id, position) DO UPDATE SET choice = excluded.choice, "
        "correct = excluded.correct, answered_at = excluded.answered_at";
    // The answer is a (position, choice) pair. The INSERT draws the question and owner from the
    // item, so a position with no item inserts nothing. Without replace_answer, a second answer to
    // the same item runs into the (test_id, position) conflict and the change fails instead of
    // overwriting.
    auto insert = db.prepare(change.replace_answer ? replace_sql : insert_sql);
    insert.bind(1, test.id).bind(2, change.answer->first).bind(3, change.answer->second);
    insert.bind(4, change.now_ms);
    if (!insert.run()) return false;
  }
  // The (position, milliseconds) pair overwrites the item's time_ms; it does not add to it.
  if (change.time) {
    auto update =
        db.prepare("UPDATE test_items SET time_ms = ?3 WHERE test_id = ?1 AND position = ?2");
    update.bind(1, test.id).bind(2, change.time->first).bind(3, change.time->second);
    if (!update.run()) return false;
  }
  // A mark is a (position, flag) pair; false takes the mark back, true sets it.
  if (change.mark && !change.mark->second) {
    // Only a standing mark is taken back: unmarking an item never marked leaves the
    // question's marks in other tests as they are.
    auto unmark = db.prepare(
        "UPDATE item_marks SET marked = 0, marked_at = ?3 WHERE test_id = ?1 AND position = ?2 "
        "AND marked = 1");
    unmark.bind(1, test.id).bind(2, change.mark->first).bind(3, change.now_ms);
    if (!unmark.run()) return false;
  } else if (change.mark) {
    // Re-marking an item that is already marked updates nothing, because of the WHERE on the
    // conflict branch. The first marked_at stands, which is the time the history's marks set
    // orders by. A mark taken back and set again gets the new time.
    auto upsert = db.prepare(
        "INSERT INTO item_marks (test_id, position, user_id, qbank_id, question_id, marked_at, "
        "marked) SELECT i.test_id, i.position, t.user_id, t.qbank_id, i.question_id, ?3, 1 "
        "FROM test_items i JOIN tests t ON t.id = i.test_id WHERE i.test_id = ?1 AND "
        "i.position = ?2 ON CONFLICT (test_id, position) DO UPDATE SET "
        "marked_at = excluded.marked_at, marked = 1 WHERE item_marks.marked = 0");
    upsert.bind(1, test.id).bind(2, change.mark->first).bind(3, change.now_ms);
    if (!upsert.run()) return false;
  }
  // An empty range list deletes the row rather than storing "[]"; read_test reports a missing row
  // as "[]", so readers see the same value either way.
  if (change.highlights && change.highlights->second == "[]") {
    auto clear = db.prepare("DELETE FROM item_highlights WHERE test_id = ? AND position = ?");
    clear.bind(1, test.id).bind(2, change.highlights->first);
    if (!clear.run()) return false;
  } else if (change.highlights) {
    auto upsert = db.prepare(
        "INSERT INTO item_highlights (test_id, position, ranges, updated_at) VALUES (?1, ?2, ?3, "
        "?4) ON CONFLICT (test_id, position) DO UPDATE SET ranges = excluded.ranges, "
        "updated_at = excluded.updated_at");
    upsert.bind(1, test.id).bind(2, change.highlights->first).bind(3, change.highlights->second);
    upsert.bind(4, change.now_ms);
    if (!upsert.run()) return false;
  }
  return true;
}

}  // namespace

// Resolves a bank slug to its id for one account. It returns an empty optional when no bank has
// that slug. owned is whether a library row links the account to the bank. sample falls back to
// false when the bank has no content row.
StoreResult<std::optional<QbankAccess>> Store::qbank_access(std::int64_t user_id,
                                                            std::string_view slug) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  auto query = (*connection)
                   ->prepare(
                       "SELECT b.id, EXISTS (SELECT 1 FROM library l WHERE l.user_id = ?1 AND "
                       "l.qbank_id = b.id), COALESCE(c.sample, 0) FROM qbanks b LEFT JOIN "
                       "qbank_content c ON c.qbank_id = b.id WHERE b.slug = ?2");
  query.bind(1, user_id).bind(2, slug);
  int rc = query.step();
  if (rc == kDone) return std::optional<QbankAccess>();
  if (rc != kRow) return failure(connection);
  QbankAccess access{.qbank_id = query.integer(0),
                     .owned = query.integer(1) != 0,
                     .sample = query.integer(2) != 0};
  query.run();
  return std::optional<QbankAccess>(access);
}

// Counts per (subject, system) pair over the bank's non-retired questions: total, unused,
// incorrect and marked for this account. unused uses the used set, which counts answers in hidden
// tests too. A question answered only in a running timed test is therefore not unused, yet it is
// not in incorrect either.
StoreResult<std::vector<StudyCountRow>> Store::study_counts(std::int64_t user_id,
                                                            std::int64_t qbank_id) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  // IN keeps each set built once; joins would evaluate them again per question.
  static const std::string counts =
      "SELECT q.subject, q.system, COUNT(*), "
      "SUM(CAST(q.id NOT IN (SELECT question_id FROM used) AS INTEGER)), "
      "SUM(CAST(q.id IN (SELECT question_id FROM wrong) AS INTEGER)), "
      "SUM(CAST(q.id IN (SELECT question_id FROM marks) AS INTEGER)) "
      "FROM questions q WHERE q.qbank_id = ?2 AND q.retired = 0 GROUP BY q.subject, q.system";
  // Both dialect texts are built once, on the first call; prepare is given both, and the
  // connection's dialect decides which is used.
  static const std::string sqlite = history_sql(Dialect::sqlite) + counts;
  static const std::string postgres = history_sql(Dialect::postgres) + counts;
  auto query = (*connection)->prepare(sqlite, postgres);
  // ?1 and ?2 are numbered, so each reuse of user and bank inside the WITH clauses and the final
  // SELECT takes these two bindings.
  query.bind(1, user_id).bind(2, qbank_id);
  std::vector<StudyCountRow> rows;
  int rc = kRow;
  while ((rc = query.step()) == kRow) {
    rows.push_back(StudyCountRow{.subject = query.text(0),
                                 .system = query.text(1),
                                 .total = query.integer(2),
                                 .unused = query.integer(3),
                                 .incorrect = query.integer(4),
                                 .marked = query.integer(5)});
  }
  if (rc != kDone) return failure(connection);
  return rows;
}

// Draws up to draw.count random question ids from the bank's non-retired questions. An empty
// subjects or systems JSON array means no filter on that column. The pool text picks the unused,
// incorrect or marked history set, and any other pool text keeps every question. An empty article
// skips the article filter.
StoreResult<std::vector<std::int64_t>> Store::draw_questions(const QuestionDraw& draw) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  // ORDER BY random() with LIMIT gives a sample without repeats. If 25 questions match and count
  // is 40, 25 ids come back, and no error is raised for the shortfall.
  static const std::string pool =
      "AND CASE ?5 WHEN 'unused' THEN q.id NOT IN (SELECT question_id FROM used) "
      "WHEN 'incorrect' THEN q.id IN (SELECT question_id FROM wrong) "
      "WHEN 'marked' THEN q.id IN (SELECT question_id FROM marks) ELSE TRUE END "
      "AND (?7 = '' OR q.id IN (SELECT l.question_id FROM question_articles l JOIN articles a "
      "ON a.id = l.article_id WHERE a.qbank_id = ?2 AND a.external_id = ?7)) "
      "ORDER BY random() LIMIT ?6";
  // SQLite's json_each and PostgreSQL's jsonb_array_elements_text both expand the JSON array of
  // names into rows for the IN test.
  static const std::string sqlite =
      history_sql(Dialect::sqlite) +
      "SELECT q.id FROM questions q WHERE q.qbank_id = ?2 AND q.retired = 0 "
      "AND (json_array_length(?3) = 0 OR q.subject IN (SELECT value FROM json_each(?3))) "
      "AND (json_array_length(?4) = 0 OR q.system IN (SELECT value FROM json_each(?4))) " +
      pool;
  static const std::string postgres =
      history_sql(Dialect::postgres) +
      "SELECT q.id FROM questions q WHERE q.qbank_id = ?2 AND q.retired = 0 "
      "AND (jsonb_array_length(?3::jsonb) = 0 "
      "OR q.subject IN (SELECT jsonb_array_elements_text(?3::jsonb))) "
      "AND (jsonb_array_length(?4::jsonb) = 0 "
      "OR q.system IN (SELECT jsonb_array_elements_text(?4::jsonb))) " +
      pool;
  auto query = (*connection)->prepare(sqlite, postgres);
  query.bind(1, draw.user_id).bind(2, draw.qbank_id).bind(3, draw.subjects_json);
  query.bind(4, draw.systems_json)
      .bind(5, to_text(draw.pool))
      .bind(6, draw.count)
      .bind(7, draw.article);
  std::vector<std::int64_t> ids;
  int rc = kRow;
  while ((rc = query.step()) == kRow) ids.push_back(query.integer(0));
  if (rc != kDone) return failure(connection);
  return ids;
}

namespace {

// Gathers what admission needs. It reads the account's test creation times at or after since_ms,
// newest first and at most max, across all banks, since the first query has no bank filter. It
// also counts the account's tests in this bank that have not ended. It runs both on a pooled
// connection and inside create_test's transaction.
StoreResult<TestCreationLoad> read_creation_load(Connection& db, std::int64_t user_id,
                                                 std::int64_t qbank_id, std::int64_t since_ms,
                                                 std::int64_t max) {
  TestCreationLoad load;
  {
    auto recent = db.prepare(
        "SELECT created_at FROM tests WHERE user_id = ?1 AND created_at >= ?2 "
        "ORDER BY created_at DESC LIMIT ?3");
    recent.bind(1, user_id).bind(2, since_ms).bind(3, max);
    int rc = kRow;
    while ((rc = recent.step()) == kRow) load.recent_ms.push_back(recent.integer(0));
    // The recent times are kept in their own block so that statement's scope ends before the open
    // count is prepared.
    if (rc != kDone) return failure(db);
  }
  // Written as the index tests_open's condition, so that only open tests are visited.
  auto open = db.prepare(
      "SELECT COUNT(*) FROM tests WHERE user_id = ?1 AND qbank_id = ?2 AND state <> 'ended'");
  open.bind(1, user_id).bind(2, qbank_id);
  // COUNT(*) always yields one row, so anything other than a row here is a failure.
  if (open.step() != kRow) return failure(db);
  load.open = open.integer(0);
  open.run();
  return load;
}

}  // namespace

// Reads the load outside any transaction, so it can be stale by the time a test is created;
// create_test reads it again under its lock.
StoreResult<TestCreationLoad> Store::test_creation_load(std::int64_t user_id, std::int64_t qbank_id,
                                                        std::int64_t since_ms, std::int64_t max) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  return read_creation_load(**connection, user_id, qbank_id, since_ms, max);
}

// Inside one transaction it locks the account's key, reads the creation load, and asks admit
// whether to go on. A refusal returns an empty optional without inserting. Otherwise it inserts
// the test and its items and commits. The result is the new test's id.
StoreResult<std::optional<std::int64_t>> Store::create_test(const NewTest& test,
                                                            const AdmitTest& admit) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Connection& db = **connection;
  Transaction transaction(db);
  if (!transaction.begun()) return failure(connection);
  // One account's creations take turns (SQLite's writers always do), so that each counts
  // the ones before it.
  const std::array<std::string, 1> key = {"tests of account " + std::to_string(test.user_id)};
  // The lock is taken before the load is read; reading first would let two concurrent creations
  // both see the same count and both pass admit.
  if (!transaction.lock_keys(key)) return failure(connection);
  auto load =
      read_creation_load(db, test.user_id, test.qbank_id, test.recent_since_ms, test.recent_max);
  if (!load) return std::move(load).take_error();
  // Refusal returns before commit, so nothing of this call is written.
  if (!admit(load.value())) return std::optional<std::int64_t>();
  auto insert = db.prepare(
      "INSERT INTO tests (user_id, qbank_id, mode, pool, subjects, systems, item_count, "
      "time_limit_ms, created_at, state, used_ms, running_since) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'running', 0, ?10) RETURNING id");
  insert.bind(1, test.user_id)
      .bind(2, test.qbank_id)
      .bind(3, to_text(test.mode))
      .bind(4, to_text(test.pool));
  insert.bind(5, test.subjects_json).bind(6, test.systems_json);
  insert.bind(7, static_cast<std::int64_t>(test.question_ids.size()));
  bind_optional(insert, 8, test.time_limit_ms);
  insert.bind(9, test.now_ms);
  // Only a timed test starts its clock at creation. With time_limit_ms set, running_since is
  // now_ms, and an untimed test stores NULL.
  bind_optional(insert, 10,
                test.time_limit_ms ? std::optional<std::int64_t>(test.now_ms) : std::nullopt);
  // RETURNING id yields one row whose first column is the new test id; the statement is then run
  // to its end before any item insert.
  if (insert.step() != kRow) return failure(connection);
  std::int64_t test_id = insert.integer(0);
  if (!insert.run()) return failure(connection);
  std::int64_t position = 0;
  for (std::int64_t question_id : test.question_ids) {
    auto item =
        db.prepare("INSERT INTO test_items (test_id, position, question_id) VALUES (?, ?, ?)");
    // Positions are 1-based and follow question_ids' order: ids {7, 3, 9} become positions 1, 2,
    // 3.
    item.bind(1, test_id).bind(2, ++position).bind(3, question_id);
    if (!item.run()) return failure(connection);
  }
  // The items are part of the same transaction, so a failed item insert leaves no test without its
  // items.
  if (!transaction.commit()) return failure(connection);
  return std::optional<std::int64_t>(test_id);
}

StoreResult<std::optional<TestRecord>> Store::load_test(std::int64_t test_id,
                                                        std::int64_t user_id) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  return read_test(**connection, test_id, user_id);
}

// Locks the test's row and reads it, then passes it to decide. It writes the returned change and
// reads the test again. It commits and returns the new state. A missing test, a read error or an
// aborting decision returns the first read unchanged.
StoreResult<std::optional<TestRecord>> Store::change_test(std::int64_t test_id,
                                                          std::int64_t user_id,
                                                          const DecideTestChange& decide) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Connection& db = **connection;
  Transaction transaction(db);
  // Two changes of one test at once (two answers to one item): the second waits here and
  // then decides on what the first wrote.
  if (!transaction.lock_rows("SELECT 1 FROM tests WHERE id = ?1 FOR NO KEY UPDATE", test_id)) {
    return failure(connection);
  }
  auto before = read_test(db, test_id, user_id);
  // Both an error and an empty optional (no such test for this user) pass straight back to the
  // caller without deciding.
  if (!before || !before.value()) return before;
  TestChange change = decide(*before.value());
  // Returning without commit leaves the locked transaction to end without writes.
  if (change.abort) return before;
  if (!write_change(db, *before.value(), change)) return failure(connection);
  auto after = read_test(db, test_id, user_id);
  // After a successful write the test must still be readable; its absence here is reported as a
  // failure, not as not-found.
  if (!after || !after.value()) return failure(connection);
  // Committed before anyone is told: an acknowledged answer is on disk.
  if (!transaction.commit()) return failure(connection);
  return after;
}

// Ids of the account's timed tests in this bank whose state is exactly 'running'; suspended ones
// are left out.
StoreResult<std::vector<std::int64_t>> Store::running_timed_tests(std::int64_t user_id,
                                                                  std::int64_t qbank_id) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  // "state <> 'ended'" is the index tests_open's condition: only open tests are visited.
  auto query = (*connection)
                   ->prepare(
                       "SELECT id FROM tests WHERE user_id = ? AND qbank_id = ? AND "
                       "state <> 'ended' AND mode = 'timed' AND state = 'running'");
  query.bind(1, user_id).bind(2, qbank_id);
  std::vector<std::int64_t> ids;
  int rc = kRow;
  while ((rc = query.step()) == kRow) ids.push_back(query.integer(0));
  if (rc != kDone) return failure(connection);
  return ids;
}

// Unlike the test loaders, a missing question is a failure, not an empty optional. Besides the
// question's own columns, it gathers its linked articles in link order and how many answers, from
// all accounts, chose each letter.
StoreResult<QuestionRecord> Store::load_question(std::int64_t question_id) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Connection& db = **connection;
  QuestionRecord question;
  {
    auto query = db.prepare(
        "SELECT stem, option_a, option_b, option_c, option_d, option_e, answer, explanation, "
        "objective, images, external_id FROM questions WHERE id = ?");
    query.bind(1, question_id);
    if (query.step() != kRow) return failure(connection);
    question.stem = query.text(0);
    // The five option columns follow one another from column 1, so option i is column 1 + i.
    for (int i = 0; i < 5; ++i)
      question.options.at(static_cast<std::size_t>(i)) = query.text(1 + i);
    question.answer = query.text(6);
    question.explanation = query.text(7);
    question.objective = query.text(8);
    question.images_json = query.text(9);
    question.external_id = query.text(10);
    query.run();
  }
  {
    auto linked = db.prepare(
        "SELECT a.external_id, a.title FROM question_articles l JOIN articles a ON "
        "a.id = l.article_id WHERE l.question_id = ? ORDER BY l.position");
    linked.bind(1, question_id);
    int rc = kRow;
    while ((rc = linked.step()) == kRow) {
      question.articles.push_back(LinkedArticle{.id = linked.text(0), .title = linked.text(1)});
    }
    if (rc != kDone) return failure(connection);
  }
  auto shares =
      db.prepare("SELECT choice, COUNT(*) FROM answers WHERE question_id = ? GROUP BY choice");
  shares.bind(1, question_id);
  int rc = kRow;
  while ((rc = shares.step()) == kRow) {
    std::string letter = shares.text(0);
    // Only single letters A to E are counted, each into its own slot: "C" lands in choices[2]. Any
    // other choice text is skipped.
    if (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'E') {
      question.choices.at(static_cast<std::size_t>(letter[0] - 'A')) = shares.integer(1);
    }
  }
  if (rc != kDone) return failure(connection);
  return question;
}

// Median time spent on a question by other accounts. Only items of ended tests with a positive
// time count. It returns an empty optional when there are none. The value is in milliseconds, and
// for an even count it is the integer mean of the middle two.
StoreResult<std::optional<std::int64_t>> Store::peer_median_time(std::int64_t question_id,
                                                                 std::int64_t user_id) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Connection& db = **connection;
  constexpr std::string_view kPeerTimes =
      "FROM test_items i JOIN tests t ON t.id = i.test_id WHERE i.question_id = ?1 AND "
      "i.time_ms > 0 AND t.user_id <> ?2 AND t.state = 'ended'";
  std::int64_t count = 0;
  {
    static const std::string sql = "SELECT COUNT(*) " + std::string(kPeerTimes);
    auto query = db.prepare(sql);
    query.bind(1, question_id).bind(2, user_id);
    if (query.step() != kRow) return failure(connection);
    count = query.integer(0);
    query.run();
  }
  // With no peer times there is no median, which differs from a median of zero.
  if (count == 0) return std::optional<std::int64_t>();
  // The middle one, or the mean of the middle two, read through the index in time order.
  static const std::string sql =
      "SELECT i.time_ms " + std::string(kPeerTimes) + " ORDER BY i.time_ms LIMIT ?3 OFFSET ?4";
  auto query = db.prepare(sql);
  query.bind(1, question_id).bind(2, user_id);
  // Example: count 5 gives OFFSET 2 LIMIT 1, the third time. Count 4 gives OFFSET 1 LIMIT 2, the
  // second and third. Times 10 and 15 then give 25 / 2 = 12, truncated.
  query.bind(3, static_cast<std::int64_t>(count % 2 == 0 ? 2 : 1)).bind(4, (count - 1) / 2);
  std::int64_t sum = 0;
  std::int64_t rows = 0;
  int rc = kRow;
  while ((rc = query.step()) == kRow) {
    sum += query.integer(0);
    ++rows;
  }
  // A positive count followed by no rows is reported as a failure, not as an empty median.
  if (rc != kDone || rows == 0) return failure(connection);
  return std::optional<std::int64_t>(sum / rows);
}

namespace {

// Nothing when a column holds a text the schema's checks should have refused.
std::optional<TestSummaryRecord> read_summary(const Statement& row) {
  // Column indices follow kSummaryColumns, which every query passed here must use.
  auto mode = parse_test_mode(row.text(1));
  auto pool = parse_question_pool(row.text(2));
  auto state = parse_test_state(row.text(4));
  if (!mode || !pool || !state) return std::nullopt;
  return TestSummaryRecord{.id = row.integer(0),
                           .mode = *mode,
                           .pool = *pool,
                           .item_count = row.integer(3),
                           .state = *state,
                           .created_at = row.integer(5),
                           .ended_at = optional_integer(row, 6),
                           .answered = row.integer(7),
                           .correct = row.integer(8)};
}

// Ends with a space and leaves the WHERE open, so callers append more conditions or an ORDER BY
// directly; it binds ?1 user and ?2 bank.
constexpr std::string_view kSummaryColumns =
    "SELECT t.id, t.mode, t.pool, t.item_count, t.state, t.created_at, t.ended_at, "
    "t.tally_answered, t.tally_correct FROM tests t WHERE t.user_id = ?1 AND t.qbank_id = ?2 ";

}  // namespace

// All the account's tests in this bank, newest first, with equal creation times ordered by higher
// id first. A single row with an unknown mode, pool or state fails the whole list.
StoreResult<std::vector<TestSummaryRecord>> Store::list_tests(std::int64_t user_id,
                                                              std::int64_t qbank_id) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  static const std::string sql =
      std::string(kSummaryColumns) + "ORDER BY t.created_at DESC, t.id DESC";
  auto query = (*connection)->prepare(sql);
  query.bind(1, user_id).bind(2, qbank_id);
  std::vector<TestSummaryRecord> tests;
  int rc = kRow;
  while ((rc = query.step()) == kRow) {
    auto summary = read_summary(query);
    if (!summary) return StoreError{.message = "a test row with unknown terms"};
    tests.push_back(*summary);
  }
  if (rc != kDone) return failure(connection);
  return tests;
}

// Builds the performance page from four queries on one connection. It reads the bank's size and
// how much of it this account used, per subject and system results on shown answers, and total
// timed answering. It also lists the account's ended tests.
StoreResult<PerformanceRecord> Store::performance(std::int64_t user_id, std::int64_t qbank_id) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Connection& db = **connection;
  PerformanceRecord record;
  {
    // used counts answers in hidden tests too, as the history's used set does. COALESCE turns the
    // SUM over a bank with no live questions into 0 instead of NULL.
    auto query = db.prepare(
        "SELECT COUNT(*), COALESCE(SUM(CAST(q.id IN (SELECT question_id FROM answers WHERE "
        "user_id = ?1 AND qbank_id = ?2) AS INTEGER)), 0) FROM questions q "
        "WHERE q.qbank_id = ?2 AND q.retired = 0");
    query.bind(1, user_id).bind(2, qbank_id);
    if (query.step() != kRow) return failure(connection);
    record.total = query.integer(0);
    record.used = query.integer(1);
    query.run();
  }
  {
    // Per question the account answered (shown answers only): its answers, its right ones
    // and every learner's share of right answers, summed per subject and system pair.
    static const std::string sql =
        "WITH mine AS (SELECT a.question_id, COUNT(*) AS answered, SUM(a.correct) AS correct "
        "FROM answers a WHERE a.user_id = ?1 AND a.qbank_id = ?2 AND a.test_id NOT IN (" +
        std::string(kHiddenTests) +
        ") GROUP BY a.question_id) "
        "SELECT q.subject, q.system, SUM(m.answered), SUM(m.correct), COUNT(*), "
        "SUM((SELECT AVG(x.correct) FROM answers x WHERE x.question_id = m.question_id)) "
        "FROM mine m JOIN questions q ON q.id = m.question_id GROUP BY q.subject, q.system";
    // share_sum adds, for each question the account answered, the mean correctness over every
    // account's answers. Hidden tests are included there, unlike in answered and correct. Dividing
    // share_sum by questions gives the group's average peer rate.
    auto query = db.prepare(sql);
    query.bind(1, user_id).bind(2, qbank_id);
    int rc = kRow;
    while ((rc = query.step()) == kRow) {
      record.groups.push_back(PerformanceRow{.subject = query.text(0),
                                             .system = query.text(1),
                                             .answered = query.integer(2),
                                             .correct = query.integer(3),
                                             .questions = query.integer(4),
                                             .share_sum = query.real(5)});
    }
    if (rc != kDone) return failure(connection);
  }
  {
    // Counts shown answers whose item has a positive time and sums that time. Answers with no
    // recorded time are left out of both, so time_ms / timed_answers is a mean over timed answers
    // only. The CAST gives both dialects an integer sum.
    static const std::string sql =
        "SELECT COUNT(*), CAST(COALESCE(SUM(i.time_ms), 0) AS BIGINT) FROM answers a JOIN "
        "test_items i ON i.test_id = a.test_id AND i.position = a.position WHERE a.user_id = ?1 "
        "AND a.qbank_id = ?2 AND i.time_ms > 0 AND a.test_id NOT IN (" +
        std::string(kHiddenTests) + ")";
    auto query = db.prepare(sql);
    query.bind(1, user_id).bind(2, qbank_id);
    if (query.step() != kRow) return failure(connection);
    record.timed_answers = query.integer(0);
    record.time_ms = query.integer(1);
    query.run();
  }
  // Ended tests oldest first by ended_at, then id, the reverse of list_tests' newest-first order.
  static const std::string ended =
      std::string(kSummaryColumns) + "AND t.state = 'ended' ORDER BY t.ended_at, t.id";
  auto query = db.prepare(ended);
  query.bind(1, user_id).bind(2, qbank_id);
  int rc = kRow;
  while ((rc = query.step()) == kRow) {
    auto summary = read_summary(query);
    if (!summary) return StoreError{.message = "a test row with unknown terms"};
    record.ended_tests.push_back(*summary);
  }
  if (rc != kDone) return failure(connection);
  return record;
}

}  // namespace vk::service
