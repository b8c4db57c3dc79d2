#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "clock.hpp"
#include "note_store.hpp"
#include "store.hpp"

namespace vk::service {

// How long a note may be, in characters (code points), and a search query.
inline constexpr std::size_t kMaxNoteLength = 20'000;
inline constexpr std::size_t kMaxNoteQueryLength = 200;
// How much of a question's stem a note shows to name it.
inline constexpr std::size_t kMaxFirstLineLength = 160;

struct NoteView {
  NoteRecord note = {};
  std::optional<std::string> first_line = {};  // of the question's stem; nothing for a free note
};

struct NoteListing {
  std::vector<NoteView> notes = {};
  // The query's words as the search matched them, for the page to highlight; nothing
  // without a query.
  std::optional<std::vector<std::string>> terms = {};
};

// The first line of a question's stem with its Markdown taken away, at most
// kMaxFirstLineLength characters, ending "…" when cut.
std::string stem_first_line(std::string_view stem);

// A learner's notes in the QBanks they added: at most one per question, any number of free
// ones. An edit names the version it was made on and is refused when the note has moved on
// since, so that two devices never overwrite each other unseen. Knows nothing of HTTP.
class Notes {
 public:
  Notes(Store& store, NoteStore& notes, WallClock now);

  // `query`: words that every listed note holds, each as a word prefix; empty lists all.
  Result<NoteListing> list(std::int64_t user_id, std::string_view slug, std::string_view query,
                           const std::optional<std::string>& question_id);
  Result<NoteView> create(std::int64_t user_id, std::string_view slug, std::string_view text,
                          const std::optional<std::string>& question_id);
  Result<NoteView> note(std::int64_t user_id, std::int64_t note_id);
  Result<NoteView> edit(std::int64_t user_id, std::int64_t note_id, std::string_view text,
                        std::int64_t version);
  Status remove(std::int64_t user_id, std::int64_t note_id);

 private:
  Result<QbankAccess> owned_qbank(std::int64_t user_id, std::string_view slug);

  Store& store_;
  NoteStore& notes_;
  WallClock now_;
};

}  // namespace vk::service
