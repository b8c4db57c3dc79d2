/*
 * Turns JSON request bodies and query-string values into typed inputs for accounts, tests,
 * highlights, flashcards, deck settings and notes, or into a validation error naming the first
 * field at fault. Small helpers in the anonymous namespaces are shared by the public parse_*
 * functions: a member lookup that treats null as absent, whole-number readers, required text, code
 * lists, card text and tags. Each parse_* function checks its members in a fixed order and returns
 * at the first fault. Lengths are counted per field: UTF-16 units where a web form's count must
 * agree, bytes for ASCII-only fields, and code_points for cards and notes. The partial-update
 * parsers accept any subset of their members but reject a body that changes nothing.
 */
#include "validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "countries.hpp"
#include "text.hpp"

namespace vk::service {

namespace {

using nlohmann::json;

// Limits for the sign-up and login fields. Name, password and device label are measured with
// utf16_length. Username and email are compared by byte size, which equals their character count
// because their format rules admit only ASCII.
constexpr std::size_t kMaxNameLength = 100;
constexpr std::size_t kMinUsernameLength = 3;
constexpr std::size_t kMaxUsernameLength = 32;
constexpr std::size_t kMaxEmailLength = 254;
constexpr std::size_t kMinPasswordLength = 8;
constexpr std::size_t kMaxDeviceLabelLength = 100;
// Stored in place of a device label that is blank after trimming, so a login never keeps an empty
// label.
constexpr std::string_view kUnknownDevice = "Unknown device";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Flags C0 control bytes and DEL. Every byte of a multibyte UTF-8 sequence is 0x80 or above, so
// non-ASCII letters pass. Tab counts as a control character here, so a name containing a tab is
// rejected.
bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Returns nullptr both for a missing member and for an explicit JSON null. Callers therefore treat
// "field": null exactly like a field left out: required fields report "is required" and optional
// ones are skipped.
const json* member(const json& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() || it->is_null() ? nullptr : &*it;
}

// A JSON number that holds a whole value in int range, whether written 2024 or 2024.0.
std::optional<long long> whole_number(const json& value) {
  // Unsigned values above LLONG_MAX are rejected rather than cast, since the cast would wrap to a
  // negative number.
  if (value.is_number_unsigned()) {
    auto n = value.get<unsigned long long>();
    if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return static_cast<long long>(n);
  }
  if (value.is_number_integer()) return value.get<long long>();
  // Floats must be finite and have no fraction: 2024.0 yields 2024, while 2024.5 and NaN yield
  // nothing. The 1e15 bound keeps the value inside the range where a double holds every integer
  // exactly and the cast to long long is defined.
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 1e15) return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

// Reads a required text member; `label` is how messages name the field.
Result<std::string> required_text(const json& body, const char* field, std::string_view label) {
  // Presence is checked before type, so a missing or null field says "is required" and a number or
  // array says "must be text". The text comes back untrimmed, leaving trimming to each caller.
  const json* value = member(body, field);
  if (value == nullptr) return validation_error(field, std::string(label) + " is required.");
  if (!value->is_string()) return validation_error(field, std::string(label) + " must be text.");
  return value->get<std::string>();
}

Result<std::string> check_name(const json& body) {
  auto text = required_text(body, "name", "Name");
  if (!text) return text;
  // Trimmed before the empty test, so "   " is reported as missing. The trimmed form is also what
  // gets length-checked and stored.
  std::string name(trim_whitespace(text.value()));
  if (name.empty()) return validation_error("name", "Name is required.");
  if (has_control_character(name)) {
    return validation_error("name", "Name must not contain line breaks or control characters.");
  }
  // Counted in UTF-16 units to agree with a form's own length count, so a name of 60 four-byte
  // emoji counts 120 and fails.
  if (utf16_length(name) > kMaxNameLength) {
    return validation_error(
        "name", "Name must be at most " + std::to_string(kMaxNameLength) + " characters.");
  }
  return name;
}

Result<int> check_graduation_year(const json& body) {
  const json* value = member(body, "graduationYear");
  if (value == nullptr) return validation_error("graduationYear", "Graduation year is required.");
  auto year = whole_number(*value);
  // One message covers a missing number, a fraction, a non-number and an out-of-range year. For
  // example, 1949, "2000" (a string) and 2000.5 all fail here, while 2000.0 passes.
  if (!year || *year < kMinGraduationYear || *year > kMaxGraduationYear) {
    return validation_error("graduationYear",
                            "Graduation year must be a whole number from 1950 to 2100.");
  }
  return static_cast<int>(*year);
}

Result<std::string> check_country(const json& body) {
  auto country = required_text(body, "country", "Country");
  if (!country) return country;
  // Compared exactly as sent, with no trimming or case folding, using is_listed_country.
  if (!is_listed_country(country.value())) {
    return validation_error("country", "Country must be one of the listed countries.");
  }
  return country;
}

// Returns an empty list when the member is absent or null, so a missing filter is not an error. A
// value that is present must be an array of strings, each equal to the code of some entry in
// `list`.
Result<std::vector<std::string>> code_list(const json& body, const char* field,
                                           std::span<const QbankCategory> list,
                                           std::string_view label) {
  std::vector<std::string> codes;
  const json* value = member(body, field);
  if (value == nullptr) return codes;
  // The label chooses the noun: "Subjects" gives "Subjects must be a list of subject codes.", and
  // any other label gives the system wording.
  const std::string message = std::string(label) + " must be a list of " +
                              std::string(label == "Subjects" ? "subject" : "system") + " codes.";
  if (!value->is_array()) return validation_error(field, message);
  // A single unknown or non-string element rejects the whole list rather than being dropped.
  for (const json& code : *value) {
    if (!code.is_string() ||
        std::none_of(list.begin(), list.end(), [&](const QbankCategory& category) {
          return category.code == code.get<std::string>();
        })) {
      return validation_error(field, message);
    }
    // A set: a code sent twice means what it means once, and is stored once, so that the
    // list can never grow past the fixed list of codes.
    if (std::find(codes.begin(), codes.end(), code.get<std::string>()) == codes.end()) {
      codes.push_back(code.get<std::string>());
    }
  }
  return codes;
}

}  // namespace

// Strips ASCII blanks (space, tab, CR, LF, FF, VT) from both ends and returns a view into `text`,
// so the result must not outlive the string it was cut from. Empty or all-blank input yields an
// empty view.
std::string_view trim_whitespace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  // Example: in "  ab ", first is 2 and last is 3, so substr(2, 2) gives "ab".
  return text.substr(first, last - first + 1);
}

// Counts UTF-16 code units by skipping continuation bytes (10xxxxxx) and adding 2 for each lead
// byte of 0xF0 or above. "é" (two bytes) counts 1, and a four-byte emoji counts 2. Malformed bytes
// are counted by the same rule rather than rejected.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences become surrogate pairs
  }
  return units;
}

// The length limits are checked in bytes, which equals characters because only ASCII letters,
// digits and '_' pass the loop. "ab" fails on length, and "a-b" fails on the character rule.
bool is_valid_username(std::string_view text) {
  if (text.size() < kMinUsernameLength || text.size() > kMaxUsernameLength) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '_') return false;
  }
  return true;
}

bool is_valid_email(std::string_view text) {
  // Local-part characters allowed besides ASCII letters and digits. Quoting and non-ASCII
  // characters are not accepted.
  constexpr std::string_view kLocalSpecials = ".!#$%&'*+/=?^_`{|}~-";
  auto at = text.find('@');
  // The first '@' splits the local part from the domain. An empty local part fails here, and a
  // second '@' later fails the domain label check.
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : text.substr(0, at)) {
    if (!is_ascii_alnum(c) && kLocalSpecials.find(c) == std::string_view::npos) return false;
  }
  std::string_view domain = text.substr(at + 1);
  if (domain.empty()) return false;
  // Walks the domain one dot-separated label at a time. Each label must be 1 to 63 letters, digits
  // or hyphens and must not start or end with a hyphen. "a@b..c" fails on the empty label, "a@b."
  // on the empty trailing label and "a@-b.c" on the leading hyphen. "a@localhost" passes because a
  // single label is allowed.
  while (true) {
    auto dot = domain.find('.');
    std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_ascii_alnum(c) && c != '-') return false;
    }
    // The loop ends only here, after the last label has passed, or at a failing check above.
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

// A position-exact check: hyphens at indexes 8, 13, 18 and 23 and hex digits everywhere else. No
// version or variant digit is examined, so any 36-character string of that shape passes.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

Result<SignupInput> parse_signup(const json& body) {
  SignupInput input;

  VK_TRY(name, check_name(body));
  input.name = std::move(name).value();

  // The username is stored untrimmed. Unlike name and email, a leading space fails the character
  // rule instead of being removed.
  VK_TRY(username, required_text(body, "username", "Username"));
  input.username = std::move(username).value();
  // The length checks run before is_valid_username, which repeats them, so a name that is too
  // short or too long gets the specific length message rather than the character-rule message.
  if (input.username.size() < kMinUsernameLength) {
    return validation_error("username", "Username must be at least " +
                                            std::to_string(kMinUsernameLength) + " characters.");
  }
  if (input.username.size() > kMaxUsernameLength) {
    return validation_error("username", "Username must be at most " +
                                            std::to_string(kMaxUsernameLength) + " characters.");
  }
  if (!is_valid_username(input.username)) {
    return validation_error("username",
                            "Username may contain only letters, digits and underscores.");
  }

  VK_TRY(email, required_text(body, "email", "Email"));
  // An e-mail input hands over its value without surrounding white space; do the same.
  input.email = std::string(trim_whitespace(email.value()));
  // The 254 limit is in bytes and applies to the trimmed address. It runs before the format check,
  // so an overlong address gets the length message.
  if (input.email.empty()) return validation_error("email", "Email is required.");
  if (input.email.size() > kMaxEmailLength) {
    return validation_error(
        "email", "Email must be at most " + std::to_string(kMaxEmailLength) + " characters.");
  }
  if (!is_valid_email(input.email)) {
    return validation_error("email", "Email must be a valid email address.");
  }

  VK_TRY(password, required_text(body, "password", "Password"));
  input.password = std::move(password).value();
  if (input.password.empty()) return validation_error("password", "Password is required.");
  // The password is kept byte for byte, blanks included, and only its length is checked, in UTF-16
  // units. "pässwor" is 8 bytes but 7 units, so it is too short.
  if (utf16_length(input.password) < kMinPasswordLength) {
    return validation_error("password", "Password must be at least " +
                                            std::to_string(kMinPasswordLength) + " characters.");
  }

  VK_TRY(year, check_graduation_year(body));
  input.graduation_year = year.value();

  VK_TRY(country, check_country(body));
  input.country = std::move(country).value();

  return input;
}

Result<LoginInput> parse_login(const json& body) {
  LoginInput input;

  VK_TRY(login, required_text(body, "emailOrUsername", "Email or username"));
  // Neither a user name nor an address holds white space, so a stray blank is a typo.
  input.email_or_username = std::string(trim_whitespace(login.value()));
  if (input.email_or_username.empty()) {
    return validation_error("emailOrUsername", "Email or username is required.");
  }

  VK_TRY(password, required_text(body, "password", "Password"));
  input.password = std::move(password).value();
  // Unlike the login name, the password is not trimmed. An empty password is rejected, but no
  // minimum length applies at login.
  if (input.password.empty()) return validation_error("password", "Password is required.");

  VK_TRY(device_id, required_text(body, "deviceId", "Device id"));
  // The format is checked before the id is stored. Accepted ids are then lowered to a-f, so an id
  // sent in upper or lower case maps to one stored form.
  if (!is_uuid(device_id.value())) {
    return validation_error("deviceId", "Device id must be a UUID.");
  }
  input.device_id = std::move(device_id).value();
  for (char& c : input.device_id) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }

  VK_TRY(label, required_text(body, "deviceLabel", "Device label"));
  // The label is trimmed first, then checked, and only then replaced by kUnknownDevice when empty.
  // Its content is optional, but the member itself is still required by required_text.
  input.device_label = std::string(trim_whitespace(label.value()));
  if (has_control_character(input.device_label)) {
    return validation_error("deviceLabel",
                            "Device label must not contain line breaks or control characters.");
  }
  if (utf16_length(input.device_label) > kMaxDeviceLabelLength) {
    return validation_error(
        "deviceLabel",
        "Device label must be at most " + std::to_string(kMaxDeviceLabelLength) + " characters.");
  }
  if (input.device_label.empty()) input.device_label = kUnknownDevice;

  return input;
}

Result<ProfileChanges> parse_profile_changes(const json& body) {
  ProfileChanges changes;
  if (member(body, "name") != nullptr) {
    VK_TRY(name, check_name(body));
    changes.name = std::move(name).value();
  }
  if (member(body, "graduationYear") != nullptr) {
    VK_TRY(year, check_graduation_year(body));
    changes.graduation_year = year.value();
  }
  if (member(body, "country") != nullptr) {
    VK_TRY(country, check_country(body));
    changes.country = std::move(country).value();
  }
  // Each member is parsed only when present and non-null, using the same checks as sign-up. A body
  // with none of them, or only nulls, gets an error that sets no field.
  if (!changes.name && !changes.graduation_year && !changes.country) {
    return ApiError{.code = ErrorCode::validation_error,
                    .message = "Nothing to update: send name, graduationYear or country."};
  }
  return changes;
}

Result<TestRequest> parse_test_request(const json& body) {
  TestRequest request;
  const json* mode_text = member(body, "mode");
  // A missing, null or non-string mode gives the same message as an unknown mode string.
  // parse_test_mode decides which strings are known.
  auto mode = mode_text != nullptr && mode_text->is_string()
                  ? parse_test_mode(mode_text->get_ref<const std::string&>())
                  : std::nullopt;
  if (!mode) return validation_error("mode", "Mode must be tutor or timed.");
  request.mode = *mode;
  const json* pool_text = member(body, "pool");
  auto pool = pool_text != nullptr && pool_text->is_string()
                  ? parse_question_pool(pool_text->get_ref<const std::string&>())
                  : std::nullopt;
  if (!pool) return validation_error("pool", "Pool must be unused, incorrect, marked or all.");
  request.pool = *pool;
  // Subjects and systems are optional filters, and code_list collapses repeated codes.
  VK_TRY(subjects, code_list(body, "subjects", qbank_subjects(), "Subjects"));
  request.subjects = std::move(subjects).value();
  VK_TRY(systems, code_list(body, "systems", qbank_systems(), "Systems"));
  request.systems = std::move(systems).value();
  const json* count = member(body, "count");
  const std::string count_message =
      "Count must be a whole number from 1 to " + std::to_string(kMaxTestQuestions) + ".";
  // Only JSON integers are accepted here, so 10.0 is rejected, unlike fields read through
  // whole_number.
  if (count == nullptr || !count->is_number_integer()) {
    return validation_error("count", count_message);
  }
  // Unsigned values are clamped to kMaxTestQuestions + 1 before the cast, so a value such as 2^64
  // − 1 cannot wrap to a negative count. It becomes one past the limit and fails the range check
  // below.
  request.count = count->is_number_unsigned()
                      ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                            count->get<std::uint64_t>(), kMaxTestQuestions + 1))
                      : count->get<std::int64_t>();
  if (request.count < 1 || request.count > kMaxTestQuestions) {
    return validation_error("count", count_message);
  }
  // The article id must be a non-empty string of at most kMaxArticleIdLength bytes. Whether it
  // names a real article is not checked here.
  if (const json* article = member(body, "article"); article != nullptr && !article->is_null()) {
    if (!article->is_string() || article->get_ref<const std::string&>().empty() ||
        article->get_ref<const std::string&>().size() > kMaxArticleIdLength) {
      return validation_error("article", "Article must be the id of an article of this QBank.");
    }
    request.article = article->get<std::string>();
  }
  return request;
}

Result<std::optional<std::string>> parse_article_query(std::string_view q) {
  // An empty query means no filter, so it returns an empty optional rather than an empty string.
  if (q.empty()) return std::optional<std::string>();
  if (utf16_length(q) > kMaxArticleQueryLength) {
    return validation_error(
        "q", "A search may be at most " + std::to_string(kMaxArticleQueryLength) + " characters.");
  }
  return std::optional<std::string>(q);
}

Result<std::vector<HighlightRange>> parse_highlights(const json& body) {
  const std::string message = "Ranges must be a list of at most " +
                              std::to_string(kMaxHighlightRanges) +
                              " ranges, each with whole numbers start and end, 0 ≤ start < end ≤ " +
                              std::to_string(kMaxHighlightOffset) + ".";
  const json* ranges = member(body, "ranges");
  // The array length is capped before any element is read, so the work per request is bounded by
  // kMaxHighlightRanges.
  if (ranges == nullptr || !ranges->is_array() || ranges->size() > kMaxHighlightRanges) {
    return validation_error("ranges", message);
  }
  std::vector<HighlightRange> out;
  for (const json& range : *ranges) {
    // Any bad element rejects the whole list; there is no partial result.
    if (!range.is_object()) return validation_error("ranges", message);
    const json* start = member(range, "start");
    const json* end = member(range, "end");
    if (start == nullptr || end == nullptr || !start->is_number_integer() ||
        !end->is_number_integer()) {
      return validation_error("ranges", message);
    }
    // Read as signed only once known to fit, so a huge unsigned value cannot wrap round.
    if ((start->is_number_unsigned() && start->get<std::uint64_t>() > kMaxHighlightOffset) ||
        (end->is_number_unsigned() && end->get<std::uint64_t>() > kMaxHighlightOffset)) {
      return validation_error("ranges", message);
    }
    HighlightRange read{.start = start->get<std::int64_t>(), .end = end->get<std::int64_t>()};
    // Negative values arrive as signed integers and fail start < 0. The end must be strictly
    // greater than the start, so empty ranges such as {4, 4} are refused.
    if (read.start < 0 || read.end <= read.start || read.end > kMaxHighlightOffset) {
      return validation_error("ranges", message);
    }
    out.push_back(read);
  }
  // Sorting by start, then by end, places every range that can join the current one right after
  // it, which lets the merge below run in one pass.
  std::sort(out.begin(), out.end(), [](const HighlightRange& a, const HighlightRange& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::vector<HighlightRange> merged;
  // A range joins the last kept one when it starts at or before that one's end, so touching ranges
  // merge too. Example: {5,10}, {0,3}, {3,4}, {8,12} sort to {0,3}, {3,4}, {5,10}, {8,12} and
  // merge to {0,4}, {5,12}.
  for (const HighlightRange& range : out) {
    if (!merged.empty() && range.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace vk::service

namespace vk::service {

namespace {

// Folds only A to Z. Other bytes, including non-ASCII letters, are copied unchanged, so "Über" and
// "über" stay distinct.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A card's front or back: text of at most kMaxCardTextLength characters; the front must
// say something.
Result<std::string> card_text(const json& value, const char* field, std::string_view label,
                              bool must_have_text) {
  // Only the blank test uses trimmed text; the stored value keeps its leading and trailing blanks.
  // Length is measured with code_points against kMaxCardTextLength.
  if (!value.is_string()) return validation_error(field, std::string(label) + " must be text.");
  std::string text = value.get<std::string>();
  if (must_have_text && trim_whitespace(text).empty()) {
    return validation_error(field, std::string(label) + " is required.");
  }
  if (code_points(text) > kMaxCardTextLength) {
    return validation_error(field, std::string(label) + " must be at most " +
                                       std::to_string(kMaxCardTextLength) + " characters.");
  }
  return text;
}

// Tags: one line each, trimmed, 1 to kMaxCardTagLength characters, each once whatever its
// case (the first spelling kept), at most kMaxCardTags.
Result<std::vector<std::string>> card_tags(const json& value) {
  const std::string message = "Tags must be a list of at most " + std::to_string(kMaxCardTags) +
                              " texts of 1 to " + std::to_string(kMaxCardTagLength) +
                              " characters, each on one line.";
  if (!value.is_array()) return validation_error("tags", message);
  std::vector<std::string> tags;
  std::vector<std::string> seen;
  // Each element is trimmed, then must be non-empty, within kMaxCardTagLength by code_points and
  // free of control characters. One bad element fails the whole list.
  for (const json& item : value) {
    if (!item.is_string()) return validation_error("tags", message);
    const std::string tag(trim_whitespace(item.get<std::string>()));
    if (tag.empty() || code_points(tag) > kMaxCardTagLength || has_control_character(tag)) {
      return validation_error("tags", message);
    }
    // Duplicates are detected on the ASCII-lowered key and skipped silently, keeping the first
    // spelling. For example, ["Cardio", " cardio ", "Renal"] gives ["Cardio", "Renal"].
    std::string key = ascii_lower(tag);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    tags.push_back(tag);
  }
  // The count limit applies after duplicates are dropped, so repeats of one tag do not count
  // against kMaxCardTags.
  if (tags.size() > kMaxCardTags) return validation_error("tags", message);
  return tags;
}

Result<bool> flag(const json& value, const char* field, std::string_view label) {
  // Only JSON true and false pass; 0, 1 and "true" are rejected.
  if (!value.is_boolean()) {
    return validation_error(field, std::string(label) + " must be true or false.");
  }
  return value.get<bool>();
}

// A whole number from `low` to `high`, given as a query parameter's text.
std::optional<long long> whole_text(std::string_view text, long long low, long long high) {
  // Allowing at most 12 characters keeps any accepted value at or below 999,999,999,999, far
  // inside long long, so the digit loop cannot overflow. A leading '-' is allowed, '+' is not, and
  // a lone "-" is rejected. Leading zeros are accepted, so "007" gives 7.
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long value = 0;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  // The sign is applied after the loop: "-840" accumulates 840 and becomes -840 before the range
  // check.
  if (text[0] == '-') value = -value;
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

Result<NewCardInput> parse_new_card(const json& body) {
  NewCardInput input;
  const json* front = member(body, "front");
  if (front == nullptr) return validation_error("front", "Front is required.");
  // The front must be present and hold non-blank text.
  VK_TRY(front_text, card_text(*front, "front", "Front", true));
  input.front = std::move(front_text).value();
  const json* back = member(body, "back");
  if (back == nullptr) return validation_error("back", "Back is required.");
  // The back must be present, but card_text is called with must_have_text false, so "" is
  // accepted.
  VK_TRY(back_text, card_text(*back, "back", "Back", false));
  input.back = std::move(back_text).value();
  if (const json* tags = member(body, "tags")) {
    VK_TRY(list, card_tags(*tags));
    input.tags = std::move(list).value();
  }
  // The question id is optional; when given, it must be a non-empty string. Whether it names a
  // question is not checked here.
  if (const json* question = member(body, "questionId")) {
    if (!question->is_string() || question->get<std::string>().empty()) {
      return validation_error("questionId", "Question id must be a question's id in this QBank.");
    }
    input.question_id = question->get<std::string>();
  }
  return input;
}

Result<CardEdit> parse_card_edit(const json& body) {
  CardEdit edit;
  // Every member is optional, and null counts as absent. Each given member goes through the same
  // helper as for a new card, so the front still cannot be blank.
  if (const json* front = member(body, "front")) {
    VK_TRY(text, card_text(*front, "front", "Front", true));
    edit.front = std::move(text).value();
  }
  if (const json* back = member(body, "back")) {
    VK_TRY(text, card_text(*back, "back", "Back", false));
    edit.back = std::move(text).value();
  }
  if (const json* tags = member(body, "tags")) {
    VK_TRY(list, card_tags(*tags));
    edit.tags = std::move(list).value();
  }
  if (const json* suspended = member(body, "suspended")) {
    VK_TRY(value, flag(*suspended, "suspended", "Suspended"));
    edit.suspended = value.value();
  }
  if (const json* deleted = member(body, "deleted")) {
    VK_TRY(value, flag(*deleted, "deleted", "Deleted"));
    edit.deleted = value.value();
  }
  // A body that sets none of the five members is rejected as having nothing to change.
  if (!edit.front && !edit.back && !edit.tags && !edit.suspended && !edit.deleted) {
    return ApiError{.code = ErrorCode::validation_error,
                    .message = "Nothing to change: send front, back, tags, suspended or deleted."};
  }
  return edit;
}

Result<GradeInput> parse_grade(const json& body) {
  GradeInput input;
  const json* grade = member(body, "grade");
  // The grade is read through whole_number, so 3 and 3.0 are both grade 3, while 2.5, "3" and 5
  // are rejected.
  const auto number = grade != nullptr ? whole_number(*grade) : std::nullopt;
  if (!number || *number < 1 || *number > 4) {
    return validation_error("grade", "Grade must be 1 (Again), 2 (Hard), 3 (Good) or 4 (Easy).");
  }
  input.grade = static_cast<int>(*number);
  const json* review_id = member(body, "reviewId");
  if (review_id == nullptr || !review_id->is_string() || !is_uuid(review_id->get<std::string>())) {
    return validation_error("reviewId", "Review id must be a UUID.");
  }
  // Lowered so that a review id sent in either case yields one form.
  input.review_id = ascii_lower(review_id->get<std::string>());
  if (const json* offset = member(body, "tzOffset")) {
    const auto minutes = whole_number(*offset);
    if (!minutes || *minutes < -kMaxTzOffsetMinutes || *minutes > kMaxTzOffsetMinutes) {
      return validation_error("tzOffset",
                              "The time zone offset must be a whole number of minutes "
                              "from -840 to 840.");
    }
  }
  return input;
}

Result<DeckSettingsChange> parse_deck_settings(const json& body) {
  DeckSettingsChange change;
  // A table of the two per-day limits with their maxima; the loop checks each present one against
  // the range 0 to high.
  const std::pair<const char*, std::int64_t> counts[] = {{"newPerDay", kMaxNewPerDay},
                                                         {"reviewsPerDay", kMaxReviewsPerDay}};
  for (const auto& [field, high] : counts) {
    const json* value = member(body, field);
    if (value == nullptr) continue;
    const auto number = whole_number(*value);
    if (!number || *number < 0 || *number > high) {
      return validation_error(
          field, std::string(field == counts[0].first ? "New cards" : "Reviews") +
                     " per day must be a whole number from 0 to " + std::to_string(high) + ".");
    }
    (field == counts[0].first ? change.new_per_day : change.reviews_per_day) = *number;
  }
  if (const json* value = member(body, "desiredRetention")) {
    // Integers count as numbers too, so 1 is read as a double and compared with the same bounds,
    // fsrs::kMinRetention and fsrs::kMaxRetention.
    if (!value->is_number() || !std::isfinite(value->get<double>()) ||
        value->get<double>() < fsrs::kMinRetention || value->get<double>() > fsrs::kMaxRetention) {
      return validation_error("desiredRetention",
                              "Desired retention must be a number from 0.70 to 0.97.");
    }
    change.desired_retention = value->get<double>();
  }
  // Looked up with find rather than member, so an explicit null is told apart from absence. Null
  // sets parameters_given with no weights, while absence leaves both untouched.
  auto parameters = body.find("parameters");
  if (parameters != body.end()) {
    change.parameters_given = true;
    if (!parameters->is_null()) {
      const std::string message = "Parameters must be exactly 21 finite numbers, or null.";
      // Anything but an array of exactly 21 entries is rejected before any weight is read. Each
      // weight must then be a finite number, and one bad entry rejects them all.
      if (!parameters->is_array() || parameters->size() != 21) {
        return validation_error("parameters", message);
      }
      fsrs::Weights weights{};
      for (std::size_t i = 0; i < weights.size(); ++i) {
        const json& w = (*parameters)[i];
        if (!w.is_number() || !std::isfinite(w.get<double>())) {
          return validation_error("parameters", message);
        }
        weights.at(i) = w.get<double>();
      }
      change.parameters = weights;
    }
  }
  // parameters_given counts as a change even when null was sent.
  if (!change.new_per_day && !change.reviews_per_day && !change.desired_retention &&
      !change.parameters_given) {
    return ApiError{.code = ErrorCode::validation_error,
                    .message =
                        "Nothing to change: send newPerDay, reviewsPerDay, "
                        "desiredRetention or parameters."};
  }
  return change;
}

Result<int> parse_tz_offset(const HttpRequest& request) {
  const std::string text = request.query_value("tzOffset");
  // A missing or empty tzOffset parameter means 0, not an error.
  if (text.empty()) return 0;
  const auto minutes = whole_text(text, -kMaxTzOffsetMinutes, kMaxTzOffsetMinutes);
  if (!minutes) {
    return validation_error("tzOffset",
                            "The time zone offset must be a whole number of minutes from -840 "
                            "to 840.");
  }
  return static_cast<int>(*minutes);
}

Result<CardQuery> parse_card_query(const HttpRequest& request) {
  CardQuery query;
  // An empty query value is treated as not given, so "tag=" behaves like leaving the tag out.
  auto given = [&](const char* name) -> std::optional<std::string> {
    std::string value = request.query_value(name);
    if (value.empty()) return std::nullopt;
    return value;
  };
  // q, tag, subject and system are passed on unchecked; only state, due, limit, offset and the
  // time zone are validated here.
  query.text = given("q");
  query.tag = given("tag");
  query.subject = given("subject");
  query.system = given("system");
  query.state = given("state");
  // State and due must each be one of a fixed set of words, compared exactly, so "New" is
  // rejected.
  if (query.state && *query.state != "new" && *query.state != "learning" &&
      *query.state != "review" && *query.state != "relearning" && *query.state != "suspended") {
    return validation_error("state",
                            "State must be new, learning, review, relearning or suspended.");
  }
  query.due = given("due");
  if (query.due && *query.due != "today" && *query.due != "tomorrow" && *query.due != "overdue") {
    return validation_error("due", "Due must be today, tomorrow or overdue.");
  }
  // Limit runs from 1 to kMaxCardPage and offset from 0 to one billion. Both are parsed by
  // whole_text, so "+5", " 5" and "5.0" are rejected.
  if (auto limit = given("limit")) {
    const auto n = whole_text(*limit, 1, kMaxCardPage);
    if (!n) return validation_error("limit", "Limit must be a whole number from 1 to 500.");
    query.limit = *n;
  }
  if (auto offset = given("offset")) {
    const auto n = whole_text(*offset, 0, 1'000'000'000);
    if (!n) return validation_error("offset", "Offset must be a whole number from 0.");
    query.offset = *n;
  }
  // The time zone comes from the same tzOffset parameter through parse_tz_offset, so it defaults
  // to 0.
  VK_TRY(tz, parse_tz_offset(request));
  query.tz_offset_minutes = tz.value();
  return query;
}

}  // namespace vk::service

namespace vk::service {

namespace {

Result<std::string> check_note_text(const nlohmann::json& body) {
  auto text = required_text(body, "text", "Text");
  if (!text) return text;
  // Empty text and text over kMaxNoteLength, as counted by code_points, are rejected. Text made
  // only of blanks is kept, since nothing is trimmed.
  const std::size_t length = code_points(text.value());
  if (length == 0 || length > kMaxNoteLength) {
    return validation_error("text", "A note holds from 1 to 20,000 characters.");
  }
  // PostgreSQL's text cannot hold it, and no one types it.
  if (text.value().find('\0') != std::string::npos) {
    return validation_error("text", "A note must not contain the character U+0000.");
  }
  return text;
}

}  // namespace

Result<NoteInput> parse_new_note(const nlohmann::json& body) {
  // The text is checked before questionId, so a body faulty in both reports the text.
  VK_TRY(text, check_note_text(body));
  NoteInput input{.text = std::move(text).value()};
  if (const nlohmann::json* question = member(body, "questionId")) {
    // questionId may be absent or null; otherwise it must be a non-empty string.
    if (!question->is_string() || question->get<std::string>().empty()) {
      return validation_error("questionId", "Question id must be the id of a question, or null.");
    }
    input.question_id = question->get<std::string>();
  }
  return input;
}

Result<NoteEditInput> parse_note_edit(const nlohmann::json& body) {
  VK_TRY(text, check_note_text(body));
  const nlohmann::json* value = member(body, "version");
  // The text is checked first. The version then goes through whole_number, so 3.0 is version 3,
  // while 0, negatives, fractions and strings are rejected.
  auto version = value == nullptr ? std::nullopt : whole_number(*value);
  if (!version || *version < 1) {
    return validation_error("version",
                            "Version must be the whole number of the version the edit was made "
                            "on.");
  }
  return NoteEditInput{.text = std::move(text).value(), .version = *version};
}

Result<NoteQuery> check_note_query(std::string q, std::string question_id) {
  // Both parameters are checked to be valid UTF-8 before q is counted, so code_points only ever
  // sees well-formed text. Both are taken by value and moved into the result.
  if (!is_valid_utf8(q)) return validation_error("q", "A search must be text.");
  if (!is_valid_utf8(question_id)) {
    return validation_error("questionId", "Question id must be the id of a question.");
  }
  if (code_points(q) > kMaxNoteQueryLength) {
    return validation_error("q", "A search holds at most 200 characters.");
  }
  NoteQuery query{.q = std::move(q)};
  // When question_id is empty the filter is left unset, while q is kept even when empty.
  if (!question_id.empty()) query.question_id = std::move(question_id);
  return query;
}

}  // namespace vk::service
