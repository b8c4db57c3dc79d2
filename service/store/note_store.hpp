#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database.hpp"

namespace vk::service {

struct NoteRecord {
  std::int64_t id = 0;
  std::int64_t qbank_id = 0;
  // The question's own id in its bank and its stem; nothing for a free note.
  std::optional<std::string> question_id = {};
  std::optional<std::string> question_stem = {};
  std::string text = {};
  std::int64_t version = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct NewNote {
  std::int64_t user_id = 0;
  std::int64_t qbank_id = 0;
  std::optional<std::int64_t> question_id = {};  // the store's id of the question
  std::string_view text;
  std::int64_t now_ms = 0;
};

// What a creation did: the new note, or the id of the note its question already has.
struct NoteCreation {
  std::optional<NoteRecord> created = {};
  std::int64_t existing_id = 0;
};

struct NoteEdit {
  std::int64_t note_id = 0;
  std::int64_t user_id = 0;
  std::int64_t version = 0;  // the version the edit was made on
  std::string_view text;
  std::int64_t now_ms = 0;
};

// What an edit did: `note` is the note as it stands after (edited, or untouched when the
// edit's version was stale); nothing when the account has no such note.
struct NoteEditOutcome {
  bool applied = false;
  std::optional<NoteRecord> note = {};
};

// Which notes of one account's bank a listing gives: all, those matching every search
// term (each as a word prefix), and only the one of a question (its id in the bank).
struct NoteFilter {
  std::int64_t user_id = 0;
  std::int64_t qbank_id = 0;
  std::span<const std::string> terms = {};
  std::optional<std::string_view> question_id = {};
};

// A learner's notes, over the same database as Store. Search runs on the database's own
// full-text index: FTS5 on SQLite, a tsvector on PostgreSQL. The terms reach either only as
// a bound value, each quoted as plain text in that engine's query syntax.
class NoteStore {
 public:
  explicit NoteStore(Database& database);

  // The store's id of the question with `external_id` in the bank; nothing when the bank
  // has none (live or retired).
  StoreResult<std::optional<std::int64_t>> question_id(std::int64_t qbank_id,
                                                       std::string_view external_id);
  StoreResult<NoteCreation> create(const NewNote& note);
  // Nothing when the note does not exist or belongs to another account.
  StoreResult<std::optional<NoteRecord>> find(std::int64_t note_id, std::int64_t user_id);
  // Newest edit first.
  StoreResult<std::vector<NoteRecord>> list(const NoteFilter& filter);
  // In one transaction: applies the edit when the note is still at the edit's version.
  StoreResult<NoteEditOutcome> edit(const NoteEdit& edit);
  // False when there was no such note of the account.
  StoreResult<bool> remove(std::int64_t note_id, std::int64_t user_id);

  // The text each engine searches with for `terms`: every term must match as a word prefix.
  static std::string fts5_query(std::span<const std::string> terms);
  static std::string tsquery(std::span<const std::string> terms);

 private:
  Database& database_;
};

}  // namespace vk::service
