/*
 * Keeps a learner's notes in the shared database, turning each row into a NoteRecord through
 * read_note, whose positions follow kNoteColumns. Every method leases a pooled connection.
 * Creation and editing run inside a Transaction and read the note back with read_one before
 * committing, so the caller gets the row as stored. A listing builds its SQL per call from the
 * filter and the connection's dialect, then binds the search text and the question's id at numbers
 * that depend on which of them are present. A failed step returns that connection's error through
 * failure().
 */
#include "note_store.hpp"

#include "statements.hpp"

namespace vk::service {

using namespace statements;

namespace {

// The LEFT JOIN keeps free notes, whose question_id is null, so their external id and stem come
// back null. The trailing space lets each caller append its WHERE directly.
constexpr std::string_view kNoteColumns =
    "SELECT n.id, n.qbank_id, q.external_id, q.stem, n.text, n.version, n.created_at, "
    "n.updated_at FROM notes n LEFT JOIN questions q ON q.id = n.question_id ";

// Positions 0 to 7 are the columns of kNoteColumns in order, so a change to that SELECT list must
// move these indices with it.
NoteRecord read_note(const Statement& row) {
  return NoteRecord{.id = row.integer(0),
                    .qbank_id = row.integer(1),
                    .question_id = row.optional_text(2),
                    .question_stem = row.optional_text(3),
                    .text = row.text(4),
                    .version = row.integer(5),
                    .created_at = row.integer(6),
                    .updated_at = row.integer(7)};
}

StoreResult<std::optional<NoteRecord>> read_one(Connection& db, std::int64_t note_id,
                                                std::int64_t user_id) {
  // Built once and then reused. With the account in the WHERE, another account's note reads as no
  // row rather than as an error.
  static const std::string sql = std::string(kNoteColumns) + "WHERE n.id = ?1 AND n.user_id = ?2";
  return first_row(db, sql, read_note, note_id, user_id);
}

// A listing's SQL: ?1 the account, ?2 the bank, then the search text and the question's id
// when the filter has them.
std::string list_sql(Dialect dialect, bool search, bool one_question) {
  std::string sql = std::string(kNoteColumns) + "WHERE n.user_id = ?1 AND n.qbank_id = ?2";
  if (search) {
    sql += dialect == Dialect::sqlite
               ? " AND n.id IN (SELECT rowid FROM notes_search WHERE notes_search MATCH ?3)"
               : " AND n.search @@ to_tsquery('notes_search', ?3)";
  }
  // The question's parameter takes the next free number: ?4 after a search term, else ?3. For
  // example, a filter with terms and a question gives "MATCH ?3" and then "external_id = ?4". The
  // subquery reuses ?2, so the external id is looked up only within this bank.
  if (one_question) {
    sql +=
        " AND n.question_id = (SELECT id FROM questions WHERE qbank_id = ?2 AND "
        "external_id = ?" +
        std::string(search ? "4" : "3") + ")";
  }
  return sql + " ORDER BY n.updated_at DESC, n.id DESC";
}

// Each quote character inside is doubled and, with escape_backslash, each backslash gets a
// backslash in front. For example, quoted("o'neil", '\'', true) gives 'o''neil', and quoted("a\b",
// '\'', true) gives 'a\\b'.
std::string quoted(std::string_view text, char quote, bool escape_backslash) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote || (escape_backslash && c == '\\')) out += c == quote ? quote : '\\';
    out += c;
  }
  return out + quote;
}

}  // namespace

NoteStore::NoteStore(Database& database) : database_(database) {}

// Terms join with AND. For example, {"heart", "fail"} gives "heart"* AND "fail"*. Empty terms give
// an empty string, which list never binds because it searches only when terms is non-empty.
std::string NoteStore::fts5_query(std::span<const std::string> terms) {
  std::string query;
  for (const std::string& term : terms) {
    if (!query.empty()) query += " AND ";
    // A string in double quotes is plain text to FTS5, whatever it holds; the star
    // outside makes it a prefix.
    query += quoted(term, '"', false) + "*";
  }
  return query;
}

// For example, {"heart", "o'neil"} gives 'heart':* & 'o''neil':*, where :* makes each term a
// prefix.
std::string NoteStore::tsquery(std::span<const std::string> terms) {
  std::string query;
  for (const std::string& term : terms) {
    if (!query.empty()) query += " & ";
    query += quoted(term, '\'', true) + ":*";
  }
  return query;
}

StoreResult<std::optional<std::int64_t>> NoteStore::question_id(std::int64_t qbank_id,
                                                                std::string_view external_id) {
  // The query has no retired filter, so a retired question is still found.
  return with_connection(database_, [&](Connection& db) {
    return first_row(
        db, "SELECT id FROM questions WHERE qbank_id = ?1 AND external_id = ?2",
        [](const Statement& row) { return row.integer(0); }, qbank_id, external_id);
  });
}

// A conflict makes the INSERT return no row. The existing note's id is then returned without a
// commit, so the refused call stores nothing.
StoreResult<NoteCreation> NoteStore::create(const NewNote& note) {
  auto connection = database_.acquire();
  if (!connection) return unreachable();
  Connection& db = **connection;
  Transaction transaction(db);
  if (!transaction.begun()) return failure(db);
  // The unique index decides between two first notes of one question sent at once.
  auto insert = db.prepare(
      "INSERT INTO notes (user_id, qbank_id, question_id, text, version, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?5) ON CONFLICT DO NOTHING RETURNING id");
  insert.bind(1, note.user_id).bind(2, note.qbank_id);
  if (note.question_id) {
    insert.bind(3, *note.question_id);
  } else {
    insert.bind_null(3);
  }
  insert.bind(4, note.text).bind(5, note.now_ms);
  int rc = insert.step();
  // kRow means the note was inserted and its id returned. kDone means ON CONFLICT skipped the
  // insert.
  if (rc != kRow && rc != kDone) return failure(db);
  if (rc == kDone) {
    auto existing = db.prepare("SELECT id FROM notes WHERE user_id = ?1 AND question_id = ?2");
    existing.bind(1, note.user_id).bind(2, note.question_id.value_or(0));
    // A conflict with no matching row to report counts as a failure.
    if (existing.step() != kRow) return failure(db);
    NoteCreation refused{.existing_id = existing.integer(0)};
    existing.run();
    return refused;
  }
  // The id is read before run() steps the statement past its row.
  const std::int64_t id = insert.integer(0);
  if (!insert.run()) return failure(db);
  VK_TRY(created, read_one(db, id, note.user_id));
  // A note inserted in this same transaction that cannot be read back is treated as a failure, and
  // nothing is committed.
  if (!created.value() || !transaction.commit()) return failure(db);
  return NoteCreation{.created = std::move(created).value()};
}

StoreResult<std::optional<NoteRecord>> NoteStore::find(std::int64_t note_id, std::int64_t user_id) {
  return with_connection(database_, [&](Connection& db) { return read_one(db, note_id, user_id); });
}

StoreResult<std::vector<NoteRecord>> NoteStore::list(const NoteFilter& filter) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<std::vector<NoteRecord>> {
    const bool search = !filter.terms.empty();
    const bool one_question = filter.question_id.has_value();
    auto statement = db.prepare(list_sql(db.dialect(), search, one_question));
    statement.bind(1, filter.user_id).bind(2, filter.qbank_id);
    // next keeps the binding numbers in step with the placeholders list_sql wrote for the same two
    // flags.
    int next = 3;
    if (search) {
      statement.bind(next++, db.dialect() == Dialect::sqlite ? fts5_query(filter.terms)
                                                             : tsquery(filter.terms));
    }
    if (one_question) statement.bind(next, *filter.question_id);
    std::vector<NoteRecord> notes;
    int rc = kRow;
    while ((rc = statement.step()) == kRow) notes.push_back(read_note(statement));
    // Any result other than kDone after the rows discards what was collected and reports the
    // failure.
    if (rc != kDone) return failure(db);
    return notes;
  });
}

StoreResult<NoteEditOutcome> NoteStore::edit(const NoteEdit& edit) {
  auto connection = database_.acquire();
  if (!connection) return unreachable();
  Connection& db = **connection;
  Transaction transaction(db);
  if (!transaction.begun()) return failure(db);
  // The version is compared in the UPDATE itself, whose row lock (PostgreSQL) or the
  // writer's lock (SQLite) holds until the note is read back below.
  auto update = db.prepare(
      "UPDATE notes SET text = ?1, version = version + 1, updated_at = ?2 WHERE id = ?3 AND "
      "user_id = ?4 AND version = ?5 RETURNING id");
  update.bind(1, edit.text).bind(2, edit.now_ms).bind(3, edit.note_id).bind(4, edit.user_id);
  update.bind(5, edit.version);
  // kRow means the version matched and the row was updated. kDone means the version was stale or
  // the account has no such note.
  int rc = update.step();
  if (rc != kRow && rc != kDone) return failure(db);
  const bool applied = rc == kRow;
  // Finishing the UPDATE before the read keeps the two statements from overlapping on one
  // connection.
  if (applied && !update.run()) return failure(db);
  VK_TRY(note, read_one(db, edit.note_id, edit.user_id));
  // The commit runs even when nothing was applied, so a stale edit still returns the note as it
  // stands.
  if (!transaction.commit()) return failure(db);
  // For example, an edit made on version 3 of a note now at version 4 matches no row: applied is
  // false, and note holds version 4. With no such note, note is empty and applied is false.
  return NoteEditOutcome{.applied = applied && note.value().has_value(),
                         .note = std::move(note).value()};
}

StoreResult<bool> NoteStore::remove(std::int64_t note_id, std::int64_t user_id) {
  return with_connection(database_, [&](Connection& db) -> StoreResult<bool> {
    auto statement = db.prepare("DELETE FROM notes WHERE id = ?1 AND user_id = ?2 RETURNING id");
    statement.bind(1, note_id).bind(2, user_id);
    // RETURNING id makes a deletion show up as kRow. kDone means no note of that id belonged to
    // the account.
    const int rc = statement.step();
    if (rc != kRow && rc != kDone) return failure(db);
    if (rc == kRow && !statement.run()) return failure(db);
    return rc == kRow;
  });
}

}  // namespace vk::service
