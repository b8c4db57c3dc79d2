#include "validation.hpp"

#include <cmath>
#include <limits>

#include "countries.hpp"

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

  auto name = check_name(body);
  if (!name) return std::move(name).take_error();
  input.name = std::move(name).value();

  auto username = required_text(body, "username", "Username");
  if (!username) return std::move(username).take_error();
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

  auto email = required_text(body, "email", "Email");
  if (!email) return std::move(email).take_error();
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

  auto password = required_text(body, "password", "Password");
  if (!password) return std::move(password).take_error();
  input.password = std::move(password).value();
  if (input.password.empty()) return validation_error("password", "Password is required.");
  if (utf16_length(input.password) < kMinPasswordLength) {
    return validation_error("password", "Password must be at least " +
                                            std::to_string(kMinPasswordLength) + " characters.");
  }

  auto year = check_graduation_year(body);
  if (!year) return std::move(year).take_error();
  input.graduation_year = year.value();

  auto country = check_country(body);
  if (!country) return std::move(country).take_error();
  input.country = std::move(country).value();

  return input;
}

Result<LoginInput> parse_login(const json& body) {
  LoginInput input;

  auto login = required_text(body, "emailOrUsername", "Email or username");
  if (!login) return std::move(login).take_error();
  // Neither a user name nor an address holds white space, so a stray blank is a typo.
  input.email_or_username = std::string(trim_whitespace(login.value()));
  if (input.email_or_username.empty()) {
    return validation_error("emailOrUsername", "Email or username is required.");
  }

  auto password = required_text(body, "password", "Password");
  if (!password) return std::move(password).take_error();
  input.password = std::move(password).value();
  if (input.password.empty()) return validation_error("password", "Password is required.");

  auto device_id = required_text(body, "deviceId", "Device id");
  if (!device_id) return std::move(device_id).take_error();
  if (!is_uuid(device_id.value())) {
    return validation_error("deviceId", "Device id must be a UUID.");
  }
  input.device_id = std::move(device_id).value();
  for (char& c : input.device_id) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }

  auto label = required_text(body, "deviceLabel", "Device label");
  if (!label) return std::move(label).take_error();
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
    auto name = check_name(body);
    if (!name) return std::move(name).take_error();
    changes.name = std::move(name).value();
  }
  if (member(body, "graduationYear") != nullptr) {
    auto year = check_graduation_year(body);
    if (!year) return std::move(year).take_error();
    changes.graduation_year = year.value();
  }
  if (member(body, "country") != nullptr) {
    auto country = check_country(body);
    if (!country) return std::move(country).take_error();
    changes.country = std::move(country).value();
  }
  if (!changes.name && !changes.graduation_year && !changes.country) {
    return ApiError{.code = ErrorCode::validation_error,
                    .message = "Nothing to update: send name, graduationYear or country."};
  }
  return changes;
}

}  // namespace vk::service
