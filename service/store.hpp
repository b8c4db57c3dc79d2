#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "database.hpp"
#include "qbank_format.hpp"
#include "rate_limit.hpp"
#include "tokens.hpp"
#include "validation.hpp"

namespace vk::service {

struct UserRecord {
  std::int64_t id = 0;
  std::string name;
  std::string username;
  std::string email;
  std::optional<std::string> avatar_url;
  int graduation_year = 0;
  std::string country;
  std::string password_hash;
  bool verified = false;
};

struct QbankRecord {
  std::int64_t id = 0;
  std::string slug;
  std::string title;
  std::string description;
  std::string accent;
};

struct QbankImportCounts {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t retired = 0;
};

struct NewAccount {
  const SignupInput& input;
  std::string_view password_hash;
  bool verified = false;
  std::int64_t now_ms = 0;
};

struct NewVerification {
  TokenHash token_hash{};
  std::int64_t now_ms = 0;
  std::int64_t expires_ms = 0;
};

enum class SignupOutcome { created, username_taken, email_taken };

struct NewSession {
  std::int64_t user_id = 0;
  std::string_view device_id;
  std::string_view device_label;
  TokenHash access_hash{};
  TokenHash refresh_hash{};
  std::int64_t now_ms = 0;
  std::int64_t expires_ms = 0;
};

enum class SessionState { active, logged_out, expired, other_device };

struct SessionLookup {
  std::int64_t session_id = 0;
  SessionState state = SessionState::active;
  std::string replaced_by_label;  // for other_device
  UserRecord user;
};

struct LoginAttempt {
  std::int64_t at_ms = 0;
  std::vector<std::int64_t> rows;  // the failures written ahead for this attempt
};

// Whether an attempt may go ahead, given the recent history of each of its keys in order.
using AdmitLogin = std::function<bool(std::span<const std::vector<FailureRecord>>)>;
using AdmitSignup = std::function<bool(std::span<const std::vector<std::int64_t>>)>;

// Everything the service keeps, behind plain operations. Every value reaches SQL by
// binding; failures come back as StoreError (their details go to the log), and what
// they mean for a request is for the caller to say. No policy lives here: the limits
// decide through the callbacks they pass in.
class Store {
 public:
  explicit Store(std::unique_ptr<Database> database);

  static StoreResult<std::unique_ptr<Store>> open(const std::filesystem::path& file,
                                                  DatabaseErrorSink sink);

  // Accounts and e-mail verification. A link is stored unmailed; its e-mail is written
  // once the account is committed, and mark_mailed() records that it went out.
  StoreResult<SignupOutcome> create_account(const NewAccount& account,
                                            const std::optional<NewVerification>& verification);
  // By user name or e-mail address, either case.
  StoreResult<std::optional<UserRecord>> find_account(std::string_view email_or_username);
  StoreStatus set_password_hash(std::int64_t user_id, std::string_view password_hash);
  // Marks the token's account verified; false when the token is unknown or expired.
  StoreResult<bool> verify_email(const TokenHash& token_hash, std::int64_t now_ms);
  // Issues a fresh link unless the account still has a live one that was mailed; true
  // when issued.
  StoreResult<bool> renew_verification(std::int64_t user_id, const NewVerification& verification);
  StoreStatus mark_mailed(const TokenHash& token_hash, std::int64_t now_ms);
  StoreResult<UserRecord> update_profile(std::int64_t user_id, const ProfileChanges& changes);

  // Sessions: one device per account.
  StoreStatus open_session(const NewSession& session);
  StoreResult<std::optional<SessionLookup>> find_session(const TokenHash& access_hash,
                                                         std::int64_t now_ms);
  StoreStatus end_session(std::int64_t session_id, std::int64_t now_ms);

  // Catalog and libraries.
  StoreResult<std::vector<QbankRecord>> catalog();
  StoreResult<std::vector<QbankRecord>> library(std::int64_t user_id);
  // Nothing when no QBank has this id.
  StoreResult<std::optional<QbankRecord>> add_to_library(std::int64_t user_id,
                                                         std::int64_t qbank_id,
                                                         std::int64_t now_ms);

  // QBank content. Replaces the live questions of the bank with `slug` by the file's, in
  // one transaction: questions are matched by their id and updated in place, new ones
  // added, the rest retired (kept, with the answers that point at them). Nothing when no
  // QBank has this slug.
  StoreResult<std::optional<QbankImportCounts>> import_questions(std::string_view slug,
                                                                 const QbankFile& bank,
                                                                 std::int64_t now_ms);
  // Live and retired questions of a bank, for seeding and checks; nothing when no QBank
  // has this slug.
  StoreResult<std::optional<std::int64_t>> question_count(std::string_view slug);

  // Failed sign-ins, by limiter key. Reads each key's failures (settled ones since
  // `settled_since_ms`, pending ones since `pending_since_ms`) and, when `admit` lets the
  // attempt go ahead, counts it as failed in the same transaction, so that simultaneous
  // guesses see each other: its rows stay pending until the password has been checked.
  // Nothing is written for a refused attempt (its rows are empty).
  StoreResult<LoginAttempt> begin_login_attempt(std::span<const std::string> keys,
                                                std::int64_t settled_since_ms,
                                                std::int64_t pending_since_ms, std::int64_t now_ms,
                                                const AdmitLogin& admit);
  // A wrong password: the attempt's rows become settled failures, at the attempt's time.
  StoreStatus settle_login_attempt(const LoginAttempt& attempt);
  // A right one: deletes the attempt's own rows and the settled failures of `forgive_key`
  // (none when empty). Other attempts still pending keep theirs.
  StoreStatus forgive_login_attempt(const LoginAttempt& attempt, std::string_view forgive_key);
  // Whether this device has had a session of this account (one that may since have ended).
  StoreResult<bool> device_known(std::int64_t user_id, std::string_view device_id);

  // Sign-ups by limiter key: reads each key's times since `since_ms` and, when `admit`
  // lets the sign-up go ahead, records it under every key; true when admitted.
  StoreResult<bool> begin_signup(std::span<const std::string> keys, std::int64_t since_ms,
                                 std::int64_t now_ms, const AdmitSignup& admit);

 private:
  std::unique_ptr<Database> database_;
};

}  // namespace vk::service
