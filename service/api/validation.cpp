#include "validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "countries.hpp"
#include "text.hpp"

namespace vk::service {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxNameLength = 100;
constexpr std::size_t kMinUsernameLength = 3;
constexpr std::size_t kMaxUsernameLength = 32;
constexpr std::size_t kMaxEmailLength = 254;
constexpr std::size_t kMinPasswordLength = 8;
constexpr std::size_t kMaxDeviceLabelLength = 100;
constexpr std::string_view kUnknownDevice = "Unknown device";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

const json* member(const json& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() || it->is_null() ? nullptr : &*it;
}

// A JSON number that holds a whole value in int range, whether written 2024 or 2024.0.
std::optional<long long> whole_number(const json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<unsigned long long>();
    if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return static_cast<long long>(n);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 1e15) return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

// Reads a required text member; `label` is how messages name the field.
Result<std::string> required_text(const json& body, const char* field, std::string_view label) {
  const json* value = member(body, field);
  if (value == nullptr) return validation_error(field, std::string(label) + " is required.");
  if (!value->is_string()) return validation_error(field, std::string(label) + " must be text.");
  return value->get<std::string>();
}

Result<std::string> check_name(const json& body) {
  auto text = required_text(body, "name", "Name");
  if (!text) return text;
  std::string name(trim_whitespace(text.value()));
  if (name.empty()) return validation_error("name", "Name is required.");
  if (has_control_character(name)) {
    return validation_error("name", "Name must not contain line breaks or control characters.");
  }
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
  if (!year || *year < kMinGraduationYear || *year > kMaxGraduationYear) {
    return validation_error("graduationYear",
                            "Graduation year must be a whole number from 1950 to 2100.");
  }
  return static_cast<int>(*year);
}

Result<std::string> check_country(const json& body) {
  auto country = required_text(body, "country", "Country");
  if (!country) return country;
  if (!is_listed_country(country.value())) {
    return validation_error("country", "Country must be one of the listed countries.");
  }
  return country;
}

Result<std::vector<std::string>> code_list(const json& body, const char* field,
                                           std::span<const QbankCategory> list,
                                           std::string_view label) {
  std::vector<std::string> codes;
  const json* value = member(body, field);
  if (value == nullptr) return codes;
  const std::string message = std::string(label) + " must be a list of " +
                              std::string(label == "Subjects" ? "subject" : "system") + " codes.";
  if (!value->is_array()) return validation_error(field, message);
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

std::string_view trim_whitespace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences become surrogate pairs
  }
  return units;
}

bool is_valid_username(std::string_view text) {
  if (text.size() < kMinUsernameLength || text.size() > kMaxUsernameLength) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '_') return false;
  }
  return true;
}

bool is_valid_email(std::string_view text) {
  constexpr std::string_view kLocalSpecials = ".!#$%&'*+/=?^_`{|}~-";
  auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : text.substr(0, at)) {
    if (!is_ascii_alnum(c) && kLocalSpecials.find(c) == std::string_view::npos) return false;
  }
  std::string_view domain = text.substr(at + 1);
  if (domain.empty()) return false;
  while (true) {
    auto dot = domain.find('.');
    std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_ascii_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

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

  VK_TRY(username, required_text(body, "username", "Username"));
  input.username = std::move(username).value();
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
  if (input.password.empty()) return validation_error("password", "Password is required.");

  VK_TRY(device_id, required_text(body, "deviceId", "Device id"));
  if (!is_uuid(device_id.value())) {
    return validation_error("deviceId", "Device id must be a UUID.");
  }
  input.device_id = std::move(device_id).value();
  for (char& c : input.device_id) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }

  VK_TRY(label, required_text(body, "deviceLabel", "Device label"));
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
  if (!changes.name && !changes.graduation_year && !changes.country) {
    return ApiError{.code = ErrorCode::validation_error,
                    .message = "Nothing to update: send name, graduationYear or country."};
  }
  return changes;
}

Result<TestRequest> parse_test_request(const json& body) {
  TestRequest request;
  const json* mode = member(body, "mode");
  if (mode == nullptr || !mode->is_string() || (*mode != "tutor" && *mode != "timed")) {
    return validation_error("mode", "Mode must be tutor or timed.");
  }
  request.mode = mode->get<std::string>();
  const json* pool = member(body, "pool");
  if (pool == nullptr || !pool->is_string() ||
      (*pool != "unused" && *pool != "incorrect" && *pool != "marked" && *pool != "all")) {
    return validation_error("pool", "Pool must be unused, incorrect, marked or all.");
  }
  request.pool = pool->get<std::string>();
  VK_TRY(subjects, code_list(body, "subjects", qbank_subjects(), "Subjects"));
  request.subjects = std::move(subjects).value();
  VK_TRY(systems, code_list(body, "systems", qbank_systems(), "Systems"));
  request.systems = std::move(systems).value();
  const json* count = member(body, "count");
  const std::string count_message =
      "Count must be a whole number from 1 to " + std::to_string(kMaxTestQuestions) + ".";
  if (count == nullptr || !count->is_number_integer()) {
    return validation_error("count", count_message);
  }
  request.count = count->is_number_unsigned()
                      ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                            count->get<std::uint64_t>(), kMaxTestQuestions + 1))
                      : count->get<std::int64_t>();
  if (request.count < 1 || request.count > kMaxTestQuestions) {
    return validation_error("count", count_message);
  }
  return request;
}

Result<std::vector<HighlightRange>> parse_highlights(const json& body) {
  const std::string message = "Ranges must be a list of at most " +
                              std::to_string(kMaxHighlightRanges) +
                              " ranges, each with whole numbers start and end, 0 ≤ start < end ≤ " +
                              std::to_string(kMaxHighlightOffset) + ".";
  const json* ranges = member(body, "ranges");
  if (ranges == nullptr || !ranges->is_array() || ranges->size() > kMaxHighlightRanges) {
    return validation_error("ranges", message);
  }
  std::vector<HighlightRange> out;
  for (const json& range : *ranges) {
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
    if (read.start < 0 || read.end <= read.start || read.end > kMaxHighlightOffset) {
      return validation_error("ranges", message);
    }
    out.push_back(read);
  }
  std::sort(out.begin(), out.end(), [](const HighlightRange& a, const HighlightRange& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::vector<HighlightRange> merged;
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

Result<std::string> check_note_text(const nlohmann::json& body) {
  auto text = required_text(body, "text", "Text");
  if (!text) return text;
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
  VK_TRY(text, check_note_text(body));
  NoteInput input{.text = std::move(text).value()};
  if (const nlohmann::json* question = member(body, "questionId")) {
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
  auto version = value == nullptr ? std::nullopt : whole_number(*value);
  if (!version || *version < 1) {
    return validation_error("version",
                            "Version must be the whole number of the version the edit was made "
                            "on.");
  }
  return NoteEditInput{.text = std::move(text).value(), .version = *version};
}

Result<NoteQuery> check_note_query(std::string q, std::string question_id) {
  if (!is_valid_utf8(q)) return validation_error("q", "A search must be text.");
  if (!is_valid_utf8(question_id)) {
    return validation_error("questionId", "Question id must be the id of a question.");
  }
  if (code_points(q) > kMaxNoteQueryLength) {
    return validation_error("q", "A search holds at most 200 characters.");
  }
  NoteQuery query{.q = std::move(q)};
  if (!question_id.empty()) query.question_id = std::move(question_id);
  return query;
}

}  // namespace vk::service
