#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "api_error.hpp"

namespace vk::service {

struct VerificationEmail {
  std::string_view to_name;
  std::string_view to_address;
  std::string_view link;
  std::string_view date;        // RFC 5322 date-time
  std::string_view message_id;  // without angle brackets
};

// To the owner of an address someone tried to sign up with.
struct SignupNoticeEmail {
  std::string_view to_name;
  std::string_view to_address;
  std::string_view username;
  std::string_view date;
  std::string_view message_id;
};

// To the owner of an account that failed sign-ins have slowed down, who has just signed
// in with the right password on a device the account does not know.
struct SignInLinkEmail {
  std::string_view to_name;
  std::string_view to_address;
  std::string_view device_label;
  std::string_view link;
  std::string_view valid_for;  // "15 minutes"
  std::string_view date;
  std::string_view message_id;
};

// A complete RFC 5322 message: UTF-8 plain text sent as 8bit, so the link stays on one
// line of its own, untouched by quoted-printable wrapping. Lines end in LF, as mail
// files kept on a Unix disk do; a mail transfer agent converts them to CRLF on the wire.
std::string compose_verification_email(const VerificationEmail& email);
std::string compose_signup_notice_email(const SignupNoticeEmail& email);
std::string compose_sign_in_link_email(const SignInLinkEmail& email);

// The service's stand-in for a mail server: each message becomes one .eml file in a
// folder that a person or a test reads.
class Outbox {
 public:
  explicit Outbox(std::filesystem::path folder);

  // Writes the message under a fresh name and returns its path. The file appears whole
  // or not at all (written aside, flushed, then renamed into place).
  Result<std::filesystem::path> deliver(std::string_view message);
  void discard(const std::filesystem::path& file);
  // Removes what a delivery cut short by a crash left behind; for the start.
  void remove_partial_files();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// "Tue, 04 Mar 2025 10:15:00 +0000" for a Unix time in milliseconds.
std::string rfc5322_date(std::int64_t unix_ms);

}  // namespace vk::service
