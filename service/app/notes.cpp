/*
 * Turns note store results into API results for one learner. Each operation on a QBank first
 * checks through owned_qbank that the learner added it; store failures map to store_failure, and
 * every returned note passes through view, which adds the plain first line of its question's stem.
 * stem_first_line strips block markers, then inline Markdown, then shortens by code points.
 */
#include "notes.hpp"

#include <algorithm>

#include "store_failure.hpp"
#include "text.hpp"

namespace vk::service {

namespace {

ApiError no_note() { return not_found("There is no note with this id."); }

// Newline is not counted: stem_first_line splits on newlines before these helpers see a line.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A line's block markers: headings, quotes, list bullets and numbers.
std::string_view without_block_markers(std::string_view line) {
  line = trimmed(line);
  // Any run of '#' and '>' goes, with spaces between them, then at most one bullet or number
  // needing a following space: "## > - Item" becomes "Item", "12. Step" becomes "Step", "*bold*"
  // keeps its star here.
  while (!line.empty() && (line.front() == '#' || line.front() == '>')) {
    line = trimmed(line.substr(1));
  }
  if (line.size() > 1 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
    return trimmed(line.substr(2));
  }
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits > 0 && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
      line[digits + 1] == ' ') {
    return trimmed(line.substr(digits + 2));
  }
  return line;
}

// Inline Markdown as text: an image goes, a link keeps its words, emphasis and code marks
// go, and runs of spaces become one.
std::string plain_inline(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool image = c == '!' && i + 1 < line.size() && line[i + 1] == '[';
    // A link's text lies between open+1 and close and is flattened recursively, while an image is
    // dropped whole; without a later "](" and ")" the bracket falls through as an ordinary
    // character.
    if (image || c == '[') {
      const std::size_t open = image ? i + 1 : i;
      const std::size_t close = line.find("](", open);
      const std::size_t end = close == std::string_view::npos ? close : line.find(')', close);
      if (end != std::string_view::npos) {
        if (!image) out += plain_inline(line.substr(open + 1, close - open - 1));
        i = end;
        continue;
      }
    }
    if (c == '*' || c == '`' || c == '\\') continue;
    const bool word_before = i > 0 && !is_space(line[i - 1]);
    const bool word_after = i + 1 < line.size() && !is_space(line[i + 1]);
    // An underscore inside a word, as in snake_case, stays; one at a word's edge is emphasis and
    // goes. Example: "See **[the _figure_](u)**  now" gives "See the figure now".
    if (c == '_' && !(word_before && word_after)) continue;
    if (is_space(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += c;
  }
  return std::string(trimmed(out));
}

// Where the first `count` code points of valid UTF-8 text end.
std::size_t code_point_end(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) start no code point. Example: in "aéb" with count 2 the lead
    // bytes are at 0, 1 and 3, so 3 is returned and "é" is kept whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

NoteView view(NoteRecord note) {
  NoteView out{.note = std::move(note)};
  if (out.note.question_stem) out.first_line = stem_first_line(*out.note.question_stem);
  return out;
}

}  // namespace

std::string stem_first_line(std::string_view stem) {
  std::string line;
  // Lines that flatten to nothing, such as blank lines or an image alone, are skipped until one
  // has text; if none does, the result is empty.
  while (line.empty() && !stem.empty()) {
    const std::size_t end = std::min(stem.find('\n'), stem.size());
    line = plain_inline(without_block_markers(stem.substr(0, end)));
    // With no newline left, end equals the size, and the min keeps end + 1 from passing it.
    stem.remove_prefix(std::min(stem.size(), end + 1));
  }
  if (code_points(line) <= kMaxFirstLineLength) return line;
  // Keeping kMaxFirstLineLength - 1 code points leaves room for the one-character ellipsis; a
  // space left at the cut is trimmed.
  std::string cut(trimmed(line.substr(0, code_point_end(line, kMaxFirstLineLength - 1))));
  return cut + "…";
}

Notes::Notes(Store& store, NoteStore& notes, WallClock now)
    : store_(store), notes_(notes), now_(or_system_clock(std::move(now))) {}

Result<QbankAccess> Notes::owned_qbank(std::int64_t user_id, std::string_view slug) {
  VK_TRY_OR(access, store_.qbank_access(user_id, slug), store_failure);
  if (!access.value()) return not_found("There is no QBank with this name.");
  // A QBank the learner has not added is a different error from one that does not exist.
  if (!access.value()->owned) return ApiError{.code = ErrorCode::qbank_not_owned};
  return *access.value();
}

Result<NoteListing> Notes::list(std::int64_t user_id, std::string_view slug, std::string_view query,
                                const std::optional<std::string>& question_id) {
  VK_TRY(access, owned_qbank(user_id, slug));
  NoteListing listing;
  std::vector<std::string> terms = search_terms(query);
  VK_TRY_OR(found,
            notes_.list(NoteFilter{
                .user_id = user_id,
                .qbank_id = access->qbank_id,
                .terms = terms,
                .question_id =
                    question_id ? std::optional<std::string_view>(*question_id) : std::nullopt}),
            store_failure);
  for (NoteRecord& note : found.value()) listing.notes.push_back(view(std::move(note)));
  if (!trimmed(query).empty()) listing.terms = std::move(terms);
  return listing;
}

Result<NoteView> Notes::create(std::int64_t user_id, std::string_view slug, std::string_view text,
                               const std::optional<std::string>& question_id) {
  VK_TRY(access, owned_qbank(user_id, slug));
  std::optional<std::int64_t> stored_question;
  if (question_id) {
    // The question id is resolved to the store's numeric id within this QBank; one matching
    // nothing is a validation error on questionId.
    VK_TRY_OR(found, notes_.question_id(access->qbank_id, *question_id), store_failure);
    if (!found.value()) {
      return validation_error("questionId", "This QBank has no question with this id.");
    }
    stored_question = *found.value();
  }
  VK_TRY_OR(creation,
            notes_.create(NewNote{.user_id = user_id,
                                  .qbank_id = access->qbank_id,
                                  .question_id = stored_question,
                                  .text = text,
                                  .now_ms = now_()}),
            store_failure);
  // No created note means this question already has the learner's note; its id goes back so the
  // client can open that one.
  if (!creation->created) {
    return ApiError{.code = ErrorCode::note_exists, .details = {{"id", creation->existing_id}}};
  }
  return view(std::move(*creation->created));
}

Result<NoteView> Notes::note(std::int64_t user_id, std::int64_t note_id) {
  VK_TRY_OR(found, notes_.find(note_id, user_id), store_failure);
  if (!found.value()) return no_note();
  return view(std::move(*found.value()));
}

Result<NoteView> Notes::edit(std::int64_t user_id, std::int64_t note_id, std::string_view text,
                             std::int64_t version) {
  VK_TRY_OR(outcome,
            notes_.edit(NoteEdit{.note_id = note_id,
                                 .user_id = user_id,
                                 .version = version,
                                 .text = text,
                                 .now_ms = now_()}),
            store_failure);
  if (!outcome->note) return no_note();
  // On a version mismatch the store returns the current note, whose text and version go back so
  // the client can merge and retry against that version.
  if (!outcome->applied) {
    return ApiError{
        .code = ErrorCode::note_conflict,
        .details = {{"text", outcome->note->text}, {"version", outcome->note->version}}};
  }
  return view(std::move(*outcome->note));
}

Status Notes::remove(std::int64_t user_id, std::int64_t note_id) {
  VK_TRY_OR(removed, notes_.remove(note_id, user_id), store_failure);
  if (!removed.value()) return no_note();
  return Done{};
}

}  // namespace vk::service
