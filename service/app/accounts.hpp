#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api_error.hpp"
#include "clock.hpp"
#include "log.hpp"
#include "mailer.hpp"
#include "passwords.hpp"
#include "rate_limit.hpp"
#include "store.hpp"

namespace vk::service {

// The accounts' part of the service's settings.
struct AccountSettings {
  bool auto_verify = false;
  LoginLimit login_limit;
  SignupLimit signup_limit;
  std::int64_t session_ttl_ms = 0;
  std::int64_t verification_ttl_ms = 0;
  // Milliseconds since the epoch; empty: the system's.
  WallClock clock;
};

// A sign-up as the form sent it, once checked (api/validation.hpp reads it).
struct SignupInput {
  std::string name;
  std::string username;
  std::string email;
  std::string password;
  int graduation_year = 0;
  std::string country;
};

struct LoginInput {
  std::string email_or_username;
  std::string password;
  std::string device_id;  // lower-case canonical form
  std::string device_label;
};

// What a sign-up answers, the same whether the address was new or taken.
struct SignupReceipt {
  bool verification_required = true;
};

struct LoginGrant {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in_seconds = 0;
  UserRecord user;
};

// Accounts, e-mail verification and sessions, with their policies: the limits on sign-ins
// and sign-ups, one device per account, which e-mail goes out when. Knows nothing of HTTP:
// requests arrive as checked inputs, answers leave as records or errors.
class Accounts {
 public:
  // `public_url` is the base of verification links; `log` gets them, `errors` what an
  // operator must see.
  Accounts(Store& store, Outbox& outbox, PasswordHasher& hasher, AccountSettings settings,
           std::string public_url, Log& log, Log& errors);

  Result<SignupReceipt> sign_up(const SignupInput& input, std::string_view client_address);
  Result<LoginGrant> log_in(const LoginInput& input, std::string_view client_address);
  // False when the token is unknown or its link has expired.
  Result<bool> verify_email(std::string_view token);
  // Lets the device of a mailed sign-in link past the account's slow-down for a while;
  // false when the token is unknown, used or expired.
  Result<bool> open_sign_in_link(std::string_view token);
  // How long an opened sign-in link lets its device in.
  std::int64_t sign_in_link_pass_ms() const { return settings_.login_limit.link_pass_ms; }

  // The live session of an access token (empty: none was sent).
  Result<SessionLookup> authenticate(std::string_view access_token);
  Status log_out(const SessionLookup& session);
  Result<UserRecord> update_profile(const SessionLookup& session, const ProfileChanges& changes);

  // "/api/auth/verify?token=…" under the public URL.
  std::string verification_link(std::string_view token) const;
  // "/api/auth/sign-in-link?token=…" under the public URL.
  std::string sign_in_link(std::string_view token) const;

 private:
  // Milliseconds since the epoch: the settings' clock, or the system's.
  std::int64_t now() const;
  // Refuses a sign-up beyond the per-address or overall limit, counting it otherwise.
  Status throttle_signup(std::string_view client_address);
  // Mails a committed link and records that it went out. A link that could not be mailed
  // stays unmailed, so the owner's next sign-in sends a fresh one.
  bool mail_verification(std::string_view name, std::string_view email, std::string_view token);
  // Tells the owner of `email` that someone tried to sign up with it, at most once per
  // notice window.
  void mail_signup_notice(std::string_view email);
  // Mails the owner a link that lets this sign-in's device past the slow-down, unless one
  // went out to the account lately. Whatever happens, the caller's answer stays the same.
  void offer_sign_in_link(const UserRecord& user, const LoginInput& input, std::int64_t now);
  // An unverified owner with the right password: a fresh link when the last has gone.
  ApiError not_verified(const UserRecord& user, std::int64_t now);

  Store& store_;
  Outbox& outbox_;
  PasswordHasher& hasher_;
  AccountSettings settings_;
  WallClock clock_;
  std::string public_url_;
  Log& log_;
  Log& errors_;
};

}  // namespace vk::service
