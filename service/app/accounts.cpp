#include "accounts.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "rate_limit.hpp"
#include "store_failure.hpp"
#include "tokens.hpp"

namespace vk::service {

namespace {

ApiError failed(const StoreError& error) { return store_failure(error); }

// A login's failures written ahead, until its password has been checked. Whatever ends
// the login before a verdict (an exception out of the hasher, say) settles them as
// failed: they must not stay pending, and an unchecked attempt is not forgiven.
class PendingLogin {
 public:
  PendingLogin(Store& store, LoginAttempt attempt) : store_(store), attempt_(std::move(attempt)) {}
  PendingLogin(const PendingLogin&) = delete;
  PendingLogin& operator=(const PendingLogin&) = delete;
  ~PendingLogin() {
    if (open_) {
      try {
        (void)store_.settle_login_attempt(attempt_);
      } catch (...) {  // the check drops rows pending for too long anyway
      }
    }
  }

  StoreStatus failed() {
    open_ = false;
    return store_.settle_login_attempt(attempt_);
  }
  StoreStatus succeeded(std::string_view forgive_key) {
    open_ = false;
    return store_.forgive_login_attempt(attempt_, forgive_key);
  }

 private:
  Store& store_;
  LoginAttempt attempt_;
  bool open_ = true;
};

// Who a sign-in is for, in the keys of the login limit: the account, whichever of its name
// or address was typed, so both meet the same limit. An unknown name is limited too, so
// that probing for accounts meets the same wall as guessing a password.
std::string account_key(const std::optional<UserRecord>& account, std::string_view login) {
  if (account) return "id:" + std::to_string(account->id);
  std::string key = "login:";
  for (char c : login) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return key;
}

std::string message_id() {
  std::array<unsigned char, 16> random{};
  randombytes_buf(random.data(), random.size());
  std::array<char, 33> hex{};
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  return std::string(hex.data()) + "@vornkeldra.app";
}

// How far back sign-ups and notices are kept: the longest of their windows, since the
// store forgets older ones of every key at once.
std::int64_t signup_history_ms(const SignupLimit& limit) {
  return std::max({limit.per_address_window_ms, limit.overall_window_ms, limit.notice_window_ms});
}

ApiError rate_limited(std::string message, std::int64_t wait_ms) {
  int seconds = retry_after_seconds(wait_ms);
  return ApiError{.code = ErrorCode::rate_limited,
                  .message = std::move(message),
                  .details = {{"retryAfter", seconds}},
                  .retry_after_seconds = seconds};
}

// The answer to every sign-in on a new device while the account is slowed down, whether
// its password was right or wrong, so that it tells a guesser nothing.
ApiError slowed_down(std::int64_t wait_ms) {
  ApiError error = rate_limited(slowed_message(retry_after_seconds(wait_ms)), wait_ms);
  error.details["signInLink"] = true;
  return error;
}

}  // namespace

Accounts::Accounts(Store& store, Outbox& outbox, PasswordHasher& hasher, AccountSettings settings,
                   std::string public_url, Log& log, Log& errors)
    : store_(store),
      outbox_(outbox),
      hasher_(hasher),
      settings_(std::move(settings)),
      clock_(or_system_clock(settings_.clock)),
      public_url_(std::move(public_url)),
      log_(log),
      errors_(errors) {}

std::int64_t Accounts::now() const { return clock_(); }

std::string Accounts::sign_in_link(std::string_view token) const {
  return public_url_ + "/api/auth/sign-in-link?token=" + std::string(token);
}

std::string Accounts::verification_link(std::string_view token) const {
  // Tokens are base64url, so they need no escaping in a query.
  return public_url_ + "/api/auth/verify?token=" + std::string(token);
}

bool Accounts::mail_verification(std::string_view name, std::string_view email,
                                 std::string_view token) {
  std::string link = verification_link(token);
  std::string date = rfc5322_date(now());
  std::string id = message_id();
  auto file = outbox_.deliver(compose_verification_email(
      {.to_name = name, .to_address = email, .link = link, .date = date, .message_id = id}));
  if (!file) {
    errors_.line("could not write the verification e-mail for " + std::string(email) +
                 " to the outbox; the next sign-in with the right password sends a new one");
    return false;
  }
  // Should this fail, the link only counts as unmailed: a sign-in sends another.
  (void)store_.mark_mailed(hash_token(token), now());
  log_.line("verification link for " + std::string(email) + ": " + link);
  return true;
}

void Accounts::mail_signup_notice(std::string_view email) {
  auto owner = store_.find_account(email);
  if (!owner || !owner.value()) return;
  const UserRecord& user = *owner.value();
  // However many try the address, its owner hears of it once a window: the notice must
  // not become a way to flood someone's inbox.
  const SignupLimit& limit = settings_.signup_limit;
  std::int64_t now = this->now();
  const std::array<std::string, 1> keys = {"notice:id:" + std::to_string(user.id)};
  auto admitted = store_.begin_signup(keys, now - signup_history_ms(limit), now,
                                      [&](std::span<const std::vector<std::int64_t>> histories) {
                                        return window_remaining_ms(1, limit.notice_window_ms,
                                                                   histories[0], now) == 0;
                                      });
  if (!admitted || !admitted.value()) return;
  std::string date = rfc5322_date(now);
  std::string id = message_id();
  auto file = outbox_.deliver(compose_signup_notice_email({.to_name = user.name,
                                                           .to_address = user.email,
                                                           .username = user.username,
                                                           .date = date,
                                                           .message_id = id}));
  if (!file) {
    errors_.line("could not write the sign-up notice for " + user.email + " to the outbox");
    return;
  }
  log_.line("sign-up attempt with the address of an account: notice mailed to " + user.email);
}

Status Accounts::throttle_signup(std::string_view client_address) {
  const SignupLimit& limit = settings_.signup_limit;
  std::int64_t now = this->now();
  const std::array<std::string, 2> keys = {"address:" + client_group(client_address), "all"};
  std::int64_t wait_ms = 0;
  bool overall = false;
  auto admitted = store_.begin_signup(
      keys, now - signup_history_ms(limit), now,
      [&](std::span<const std::vector<std::int64_t>> histories) {
        wait_ms =
            window_remaining_ms(limit.per_address, limit.per_address_window_ms, histories[0], now);
        std::int64_t all =
            window_remaining_ms(limit.overall, limit.overall_window_ms, histories[1], now);
        overall = all > wait_ms;
        wait_ms = std::max(wait_ms, all);
        return wait_ms == 0;
      });
  if (!admitted) return failed(admitted.error());
  if (admitted.value()) return Done{};
  return rate_limited((overall ? "Too many sign-ups at the moment. Try again in "
                               : "Too many sign-ups from your network. Try again in ") +
                          wait_text(retry_after_seconds(wait_ms)) + ".",
                      wait_ms);
}

Result<SignupReceipt> Accounts::sign_up(const SignupInput& input, std::string_view client_address) {
  // Counted before the hash, which is what a flood of sign-ups would cost.
  VK_TRY(throttled, throttle_signup(client_address));

  VK_TRY(password_hash, hasher_.hash(input.password));

  std::int64_t now = this->now();
  std::string token;
  std::optional<NewVerification> verification;
  if (!settings_.auto_verify) {
    token = new_token();
    verification = NewVerification{.token_hash = hash_token(token),
                                   .now_ms = now,
                                   .expires_ms = now + settings_.verification_ttl_ms};
  }
  auto outcome = store_.create_account({.name = input.name,
                                        .username = input.username,
                                        .email = input.email,
                                        .graduation_year = input.graduation_year,
                                        .country = input.country,
                                        .password_hash = password_hash.value(),
                                        .verified = settings_.auto_verify,
                                        .now_ms = now},
                                       verification);
  if (!outcome) return failed(outcome.error());
  switch (outcome.value()) {
    case SignupOutcome::username_taken:
      // User names are public, so saying this one is taken gives nothing away.
      return ApiError{.code = ErrorCode::username_taken, .details = {{"field", "username"}}};
    case SignupOutcome::email_taken:
      // Whether an address has an account is the owner's business: the answer is the one
      // a new account gets, and only the owner's inbox hears of the attempt.
      mail_signup_notice(input.email);
      break;
    case SignupOutcome::created:
      if (settings_.auto_verify) {
        log_.line("account created for " + input.email + " (verified automatically)");
      } else {
        // Only now that the account is committed may its e-mail go out. A failure to
        // write it leaves the account in place: the owner's first sign-in mails a new link.
        mail_verification(input.name, input.email, token);
      }
      break;
  }
  return SignupReceipt{.verification_required = !settings_.auto_verify};
}

Result<bool> Accounts::verify_email(std::string_view token) {
  if (token.empty()) return false;
  VK_TRY_OR(verified, store_.verify_email(hash_token(token), now()), failed);
  return verified.value();
}

Result<LoginGrant> Accounts::log_in(const LoginInput& input, std::string_view client_address) {
  std::int64_t now = this->now();
  VK_TRY_OR(found, store_.find_account(input.email_or_username), failed);
  const std::optional<UserRecord>& account = found.value();
  // A device the owner has signed in with before, or let in by a mailed sign-in link.
  bool trusted_device = false;
  if (account) {
    VK_TRY_OR(known, store_.device_known(account->id, input.device_id), failed);
    trusted_device = known.value();
    if (!trusted_device) {
      VK_TRY_OR(let_in, store_.device_let_in(account->id, input.device_id, now), failed);
      trusted_device = let_in.value();
    }
  }

  // The locks are checked before any hash is computed: a refused attempt costs nothing.
  // Strangers' guesses lock only their own address out; the account as a whole is merely
  // slowed down. A trusted device is not slowed down at all, and passes the lock of an
  // address that others behind the same NAT have used up guessing other names.
  const LoginLimit& limit = settings_.login_limit;
  const std::string who = account_key(account, input.email_or_username);
  const std::string group = client_group(client_address);
  const std::array<std::string, 3> keys = {"pair:" + who + "@" + group, "address:" + group,
                                           "account:" + who};
  LoginVerdict verdict;
  auto attempt = store_.begin_login_attempt(
      keys, now - history_ms(limit), now - limit.pending_ms, now,
      [&](std::span<const std::vector<FailureRecord>> histories) {
        auto unless_trusted = [&](const std::vector<FailureRecord>& history) {
          return trusted_device ? std::span<const FailureRecord>() : std::span(history);
        };
        verdict = judge_login(limit,
                              {.pair = histories[0],
                               .address = unless_trusted(histories[1]),
                               .account = unless_trusted(histories[2])},
                              now);
        return verdict.wait_ms == 0;
      });
  if (!attempt) return failed(attempt.error());
  if (verdict.wait_ms > 0) {
    return rate_limited(verdict.crowded ? std::string(kCrowdedMessage)
                                        : lockout_message(retry_after_seconds(verdict.wait_ms)),
                        verdict.wait_ms);
  }
  // While the account is slowed down, a new device's password is still checked (and a
  // wrong one counted, against this address too), so that the owner can be mailed a
  // sign-in link; the answer is the same refusal either way.
  const bool slowed = verdict.slowed_ms > 0;
  PendingLogin pending(store_, std::move(attempt).value());

  bool password_ok = false;
  if (account) {
    password_ok = hasher_.verify(account->password_hash, input.password);
  } else {
    hasher_.verify_nothing(input.password);
  }
  if (!password_ok) {
    VK_TRY_OR(settled, pending.failed(), failed);
    if (slowed) return slowed_down(verdict.slowed_ms);
    return ApiError{.code = ErrorCode::invalid_credentials};
  }
  // The right one takes the attempt back and forgives the owner's own recent failures from
  // this address; not the account's from elsewhere, nor the address's against other
  // names: one good password must not reset a guesser's count.
  VK_TRY_OR(forgiven, pending.succeeded(keys[0]), failed);
  const UserRecord& user = *account;
  if (slowed) {
    offer_sign_in_link(user, input, now);
    return slowed_down(verdict.slowed_ms);
  }

  if (hasher_.needs_rehash(user.password_hash)) {
    if (auto rehashed = hasher_.hash(input.password)) {
      VK_TRY_OR(stored, store_.set_password_hash(user.id, rehashed.value()), failed);
    }
  }
  if (!user.verified) return not_verified(user, now);

  LoginGrant grant{.access_token = new_token(),
                   .refresh_token = new_token(),
                   .expires_in_seconds = settings_.session_ttl_ms / 1000,
                   .user = user};
  auto opened = store_.open_session({.user_id = user.id,
                                     .device_id = input.device_id,
                                     .device_label = input.device_label,
                                     .access_hash = hash_token(grant.access_token),
                                     .refresh_hash = hash_token(grant.refresh_token),
                                     .now_ms = now,
                                     .expires_ms = now + settings_.session_ttl_ms});
  if (!opened) return failed(opened.error());
  return grant;
}

void Accounts::offer_sign_in_link(const UserRecord& user, const LoginInput& input,
                                  std::int64_t now) {
  const LoginLimit& limit = settings_.login_limit;
  std::string token = new_token();
  auto issued = store_.issue_sign_in_link({.user_id = user.id,
                                           .device_id = input.device_id,
                                           .token_hash = hash_token(token),
                                           .now_ms = now,
                                           .expires_ms = now + limit.link_ttl_ms},
                                          now - limit.link_gap_ms);
  // A store failure has been logged where it happened; the owner's next try asks again.
  if (!issued || !issued.value()) return;
  std::string valid_for = wait_text(retry_after_seconds(limit.link_ttl_ms));
  std::string date = rfc5322_date(now);
  std::string id = message_id();
  std::string link = sign_in_link(token);
  auto file = outbox_.deliver(compose_sign_in_link_email({.to_name = user.name,
                                                          .to_address = user.email,
                                                          .device_label = input.device_label,
                                                          .link = link,
                                                          .valid_for = valid_for,
                                                          .date = date,
                                                          .message_id = id}));
  if (!file) {
    errors_.line("could not write the sign-in link for " + user.email + " to the outbox");
    return;
  }
  // The link itself stays out of the log: with the password, it lets a device in.
  log_.line("sign-in link mailed to " + user.email + " for a new device (" + input.device_label +
            ")");
}

Result<bool> Accounts::open_sign_in_link(std::string_view token) {
  if (token.empty()) return false;
  std::int64_t now = this->now();
  auto opened =
      store_.open_sign_in_link(hash_token(token), now, now + settings_.login_limit.link_pass_ms);
  if (!opened) return failed(opened.error());
  return opened.value();
}

ApiError Accounts::not_verified(const UserRecord& user, std::int64_t now) {
  // The password was right, so the owner is asking: send a fresh link when the last one
  // has expired, been used up or never went out.
  std::string token = new_token();
  auto renewed =
      store_.renew_verification(user.id, {.token_hash = hash_token(token),
                                          .now_ms = now,
                                          .expires_ms = now + settings_.verification_ttl_ms});
  if (!renewed) return failed(renewed.error());
  if (!renewed.value()) return ApiError{.code = ErrorCode::email_not_verified};
  if (!mail_verification(user.name, user.email, token)) return internal_error();
  return ApiError{.code = ErrorCode::email_not_verified,
                  .message =
                      "Verify your email address before signing in. We have sent you a "
                      "new verification link."};
}

Result<SessionLookup> Accounts::authenticate(std::string_view access_token) {
  if (access_token.empty()) {
    return ApiError{.code = ErrorCode::unauthorized, .message = "Sign in to continue."};
  }
  VK_TRY_OR(found, store_.find_session(hash_token(access_token), now()), failed);
  if (!found.value()) return unauthorized();
  SessionLookup& session = *found.value();
  switch (session.state) {
    case SessionState::active:
      return std::move(session);
    case SessionState::other_device:
      return ApiError{.code = ErrorCode::device_revoked,
                      .message = "This account is now signed in on another device (" +
                                 session.replaced_by_label + ").",
                      .details = {{"deviceLabel", session.replaced_by_label}}};
    case SessionState::logged_out:
    case SessionState::expired:
      break;
  }
  return unauthorized();
}

Status Accounts::log_out(const SessionLookup& session) {
  VK_TRY_OR(ended, store_.end_session(session.session_id, now()), failed);
  return Done{};
}

Result<UserRecord> Accounts::update_profile(const SessionLookup& session,
                                            const ProfileChanges& changes) {
  VK_TRY_OR(user, store_.update_profile(session.user.id, changes), failed);
  return std::move(user).value();
}

}  // namespace vk::service
