#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts.hpp"
#include "api_error.hpp"
#include "articles.hpp"
#include "flashcards.hpp"
#include "http_message.hpp"
#include "notes.hpp"
#include "store.hpp"
#include "study.hpp"

namespace vk::service {

inline constexpr int kMinGraduationYear = 1950;
inline constexpr int kMaxGraduationYear = 2100;

// The same rules the sign-up form applies, checked in the form's field order; the first
// violation is reported, naming its field.
Result<SignupInput> parse_signup(const nlohmann::json& body);
Result<LoginInput> parse_login(const nlohmann::json& body);
Result<ProfileChanges> parse_profile_changes(const nlohmann::json& body);
// The body of a new test, member by member; the first fault names its field.
Result<TestRequest> parse_test_request(const nlohmann::json& body);
// The body of a highlights change, {"ranges": [{"start": s, "end": e}, …]}: the ranges
// sorted, with overlapping and touching ones joined; the first fault names its field.
Result<std::vector<HighlightRange>> parse_highlights(const nlohmann::json& body);
// The `q` of a library search: nothing when absent or empty (the whole list).
Result<std::optional<std::string>> parse_article_query(std::string_view q);

// Flashcards: a new card, a change of one, a grade, a deck's settings, the card list's
// query and the learner's time zone; the first fault names its member or parameter.
Result<NewCardInput> parse_new_card(const nlohmann::json& body);
Result<CardEdit> parse_card_edit(const nlohmann::json& body);
Result<GradeInput> parse_grade(const nlohmann::json& body);
Result<DeckSettingsChange> parse_deck_settings(const nlohmann::json& body);
Result<CardQuery> parse_card_query(const HttpRequest& request);
// `tzOffset`, minutes east of UTC; 0 when not given.
Result<int> parse_tz_offset(const HttpRequest& request);

// A new note, {"text", "questionId"?}, and an edit, {"text", "version"}: text of 1 to
// kMaxNoteLength characters; the first fault names its field.
struct NoteInput {
  std::string text = {};
  std::optional<std::string> question_id = {};
};
struct NoteEditInput {
  std::string text = {};
  std::int64_t version = 0;
};
Result<NoteInput> parse_new_note(const nlohmann::json& body);
Result<NoteEditInput> parse_note_edit(const nlohmann::json& body);
// A listing's query parameters: the search text `q` (at most kMaxNoteQueryLength
// characters) and `questionId` (empty: any).
struct NoteQuery {
  std::string q = {};
  std::optional<std::string> question_id = {};
};
Result<NoteQuery> check_note_query(std::string q, std::string question_id);

// Pure predicates, shared with tests.
bool is_valid_username(std::string_view text);
// The rule of an HTML e-mail input (WHATWG "valid e-mail address").
bool is_valid_email(std::string_view text);
// 8-4-4-4-12 hexadecimal digits, either case.
bool is_uuid(std::string_view text);
// Length as a web form counts it (UTF-16 code units) for valid UTF-8 text.
std::size_t utf16_length(std::string_view utf8);
std::string_view trim_whitespace(std::string_view text);

}  // namespace vk::service
