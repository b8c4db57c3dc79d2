#include "handlers.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "rate_limit.hpp"
#include "tokens.hpp"
#include "validation.hpp"

namespace vk::service {

namespace {

using nlohmann::json;

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply json_reply(int status, const json& body) {
  return Reply{.status = status, .content_type = "application/json", .body = dump(body)};
}

// The body of a call that takes one: a JSON object, or a clear refusal.
Result<json> parse_object(std::string_view body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return invalid_json("The request body is not valid JSON.");
  if (!value.is_object()) return invalid_json("The request body must be a JSON object.");
  return value;
}

json user_json(const UserRecord& user) {
  json out = {{"name", user.name},
              {"username", user.username},
              {"email", user.email},
              {"graduationYear", user.graduation_year},
              {"country", user.country}};
  if (user.avatar_url) out["avatarUrl"] = *user.avatar_url;
  return out;
}

json qbank_json(const QbankRecord& item) {
  return {{"id", item.id},
          {"slug", item.slug},
          {"title", item.title},
          {"description", item.description},
          {"accent", item.accent}};
}

json qbank_list(const std::vector<QbankRecord>& items) {
  json list = json::array();
  for (const auto& item : items) list.push_back(qbank_json(item));
  return list;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The small page a verification link opens in the browser.
Reply html_page(int status, std::string_view title, std::string_view message) {
  std::string page =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      html_escape(title) +
      " \xE2\x80\x94 Vorn Keldra</title>\n<style>\n"
      "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#020617;"
      "color:#f1f5f9;font:16px/1.5 system-ui,sans-serif}\n"
      "main{max-width:28rem;padding:2rem;text-align:center}\n"
      "h1{font:400 1.5rem Georgia,serif;margin:0 0 .75rem}\np{margin:0;color:#94a3b8}\n"
      "</style>\n</head>\n<body>\n<main>\n<h1>Vorn Keldra</h1>\n<p>" +
      html_escape(message) + "</p>\n</main>\n</body>\n</html>\n";
  return Reply{.status = status, .content_type = "text/html; charset=utf-8", .body = page};
}

constexpr std::string_view kTitleFailed = "Link not valid";
constexpr std::string_view kLinkFailed =
    "This verification link is invalid or has expired. Sign in to get a new one.";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded value of `name` in an application/x-www-form-urlencoded body, or "".
std::string form_value(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    std::string_view pair = body.substr(0, body.find('&'));
    body.remove_prefix(std::min(body.size(), pair.size() + 1));
    auto equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
    std::string value;
    std::string_view raw = pair.substr(equals + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        value += ' ';
      } else if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 &&
                 hex_digit(raw[i + 2]) >= 0) {
        value += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
        i += 2;
      } else {
        value += raw[i];
      }
    }
    return value;
  }
  return {};
}

// The page the mailed link opens: one button that sends the token back.
std::string verify_button_page(std::string_view token) {
  Reply page = html_page(200, "Verify your email",
                         "Press the button to verify the email address of your account.");
  const std::string form =
      "<form method=\"post\" action=\"/api/auth/verify\">\n"
      "<input type=\"hidden\" name=\"token\" value=\"" +
      html_escape(token) + "\">\n<button type=\"submit\">Verify my email</button>\n</form>\n";
  page.body.insert(page.body.find("</main>"), form);
  page.body.insert(page.body.find("</style>"),
                   "form{margin-top:1.5rem}button{font:inherit;padding:.6rem 1.2rem;border:0;"
                   "border-radius:.5rem;background:#14b8a6;color:#020617;cursor:pointer}\n");
  return std::move(page.body);
}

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

  Status failed() {
    open_ = false;
    return store_.settle_login_attempt(attempt_);
  }
  Status succeeded(std::string_view forgive_key) {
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

std::optional<std::int64_t> parse_id(std::string_view text) {
  std::int64_t id = 0;
  if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

std::string message_id() {
  std::array<unsigned char, 16> random{};
  randombytes_buf(random.data(), random.size());
  std::array<char, 33> hex{};
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  return std::string(hex.data()) + "@vornkeldra.app";
}

const ApiError kWrongCredentials{
    .status = 401, .code = "INVALID_CREDENTIALS", .message = "Invalid email/username or password."};

}  // namespace

Handlers::Handlers(Store& store, Outbox& outbox, PasswordHasher& hasher, const Settings& settings,
                   std::string public_url, Log& log, Log& errors)
    : store_(store),
      outbox_(outbox),
      hasher_(hasher),
      settings_(settings),
      public_url_(std::move(public_url)),
      log_(log),
      errors_(errors) {}

std::string Handlers::verification_link(std::string_view token) const {
  // Tokens are base64url, so they need no escaping in a query.
  return public_url_ + "/api/auth/verify?token=" + std::string(token);
}

bool Handlers::mail_verification(std::string_view name, std::string_view email,
                                 std::string_view token) {
  std::string link = verification_link(token);
  std::string date = rfc5322_date(now_ms());
  std::string id = message_id();
  auto file = outbox_.deliver(compose_verification_email(
      {.to_name = name, .to_address = email, .link = link, .date = date, .message_id = id}));
  if (!file) {
    errors_.line("could not write the verification e-mail for " + std::string(email) +
                 " to the outbox; the next sign-in with the right password sends a new one");
    return false;
  }
  // Should this fail, the link only counts as unmailed: a sign-in sends another.
  (void)store_.mark_mailed(hash_token(token), now_ms());
  log_.line("verification link for " + std::string(email) + ": " + link);
  return true;
}

Result<Reply> Handlers::signup(const ApiRequest& request) {
  auto body = parse_object(request.body);
  if (!body) return std::move(body).take_error();
  auto input = parse_signup(body.value());
  if (!input) return std::move(input).take_error();

  // Counted before the hash, which is what a flood of sign-ups would cost.
  auto throttled = throttle_signup(request.client_address);
  if (!throttled) return std::move(throttled).take_error();

  auto password_hash = hasher_.hash(input->password);
  if (!password_hash) return std::move(password_hash).take_error();

  std::int64_t now = now_ms();
  std::string token;
  std::optional<NewVerification> verification;
  if (!settings_.auto_verify) {
    token = new_token();
    verification = NewVerification{.token_hash = hash_token(token),
                                   .now_ms = now,
                                   .expires_ms = now + settings_.verification_ttl_ms};
  }
  auto outcome = store_.create_account({.input = input.value(),
                                        .password_hash = password_hash.value(),
                                        .verified = settings_.auto_verify,
                                        .now_ms = now},
                                       verification);
  if (!outcome) return std::move(outcome).take_error();
  switch (outcome.value()) {
    case SignupOutcome::username_taken:
      // User names are public, so saying this one is taken gives nothing away.
      return ApiError{.status = 409,
                      .code = "USERNAME_TAKEN",
                      .message = "That username is already taken.",
                      .details = {{"field", "username"}}};
    case SignupOutcome::email_taken:
      // Whether an address has an account is the owner's business: the answer is the one
      // a new account gets, and only the owner's inbox hears of the attempt.
      mail_signup_notice(input->email);
      break;
    case SignupOutcome::created:
      if (settings_.auto_verify) {
        log_.line("account created for " + input->email + " (verified automatically)");
      } else {
        // Only now that the account is committed may its e-mail go out. A failure to
        // write it leaves the account in place: the owner's first sign-in mails a new link.
        mail_verification(input->name, input->email, token);
      }
      break;
  }
  if (settings_.auto_verify) {
    return json_reply(201, {{"message", "Account created. You can sign in now."},
                            {"verificationRequired", false}});
  }
  return json_reply(
      201, {{"message", "Check your email to finish signing up."}, {"verificationRequired", true}});
}

Status Handlers::throttle_signup(std::string_view client_address) {
  const SignupLimit& limit = settings_.signup_limit;
  std::int64_t now = now_ms();
  const std::array<std::string, 2> keys = {"address:" + client_group(client_address), "all"};
  std::int64_t wait_ms = 0;
  bool overall = false;
  auto admitted = store_.begin_signup(
      keys, now - std::max(limit.per_address_window_ms, limit.overall_window_ms), now,
      [&](std::span<const std::vector<std::int64_t>> histories) {
        wait_ms =
            window_remaining_ms(limit.per_address, limit.per_address_window_ms, histories[0], now);
        std::int64_t all =
            window_remaining_ms(limit.overall, limit.overall_window_ms, histories[1], now);
        overall = all > wait_ms;
        wait_ms = std::max(wait_ms, all);
        return wait_ms == 0;
      });
  if (!admitted) return std::move(admitted).take_error();
  if (admitted.value()) return Done{};
  int seconds = retry_after_seconds(wait_ms);
  return ApiError{.status = 429,
                  .code = "RATE_LIMITED",
                  .message = (overall ? "Too many sign-ups at the moment. Try again in "
                                      : "Too many sign-ups from your network. Try again in ") +
                             wait_text(seconds) + ".",
                  .details = {{"retryAfter", seconds}},
                  .retry_after_seconds = seconds};
}

void Handlers::mail_signup_notice(std::string_view email) {
  auto owner = store_.find_account(email);
  if (!owner || !owner.value()) return;
  const UserRecord& user = *owner.value();
  std::string date = rfc5322_date(now_ms());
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

Result<Reply> Handlers::verify_page(const ApiRequest& request) {
  if (request.query_token.empty()) return html_page(400, kTitleFailed, kLinkFailed);
  return Reply{.status = 200,
               .content_type = "text/html; charset=utf-8",
               .body = verify_button_page(request.query_token)};
}

Result<Reply> Handlers::verify_email(const ApiRequest& request) {
  std::string token = form_value(request.body, "token");
  if (token.empty()) return html_page(400, kTitleFailed, kLinkFailed);
  auto verified = store_.verify_email(hash_token(token), now_ms());
  if (!verified) return std::move(verified).take_error();
  if (!verified.value()) return html_page(400, kTitleFailed, kLinkFailed);
  return html_page(200, "Email verified", "Email verified. You can sign in now.");
}

Result<Reply> Handlers::login(const ApiRequest& request) {
  auto body = parse_object(request.body);
  if (!body) return std::move(body).take_error();
  auto input = parse_login(body.value());
  if (!input) return std::move(input).take_error();

  auto found = store_.find_account(input->email_or_username);
  if (!found) return std::move(found).take_error();
  const std::optional<UserRecord>& account = found.value();
  bool known_device = false;
  if (account) {
    auto known = store_.device_known(account->id, input->device_id);
    if (!known) return std::move(known).take_error();
    known_device = known.value();
  }

  // The limit is checked before any hash is computed: a refused attempt costs nothing.
  // Strangers' guesses lock only their own address out; the account as a whole is merely
  // slowed down, and not at all on a device the owner has signed in with before.
  const LoginLimit& limit = settings_.login_limit;
  std::int64_t now = now_ms();
  const std::string who = account_key(account, input->email_or_username);
  const std::string group = client_group(request.client_address);
  const std::array<std::string, 3> keys = {"pair:" + who + "@" + group, "address:" + group,
                                           "account:" + who};
  LoginVerdict verdict;
  auto attempt = store_.begin_login_attempt(
      keys, now - history_ms(limit), now - limit.pending_ms, now,
      [&](std::span<const std::vector<FailureRecord>> histories) {
        verdict = judge_login(
            limit,
            {.pair = histories[0],
             .address = histories[1],
             .account = known_device ? std::span<const FailureRecord>() : std::span(histories[2])},
            now);
        return verdict.wait_ms == 0;
      });
  if (!attempt) return std::move(attempt).take_error();
  if (verdict.wait_ms > 0) {
    int seconds = retry_after_seconds(verdict.wait_ms);
    return ApiError{
        .status = 429,
        .code = "RATE_LIMITED",
        .message = verdict.crowded ? std::string(kCrowdedMessage) : lockout_message(seconds),
        .details = {{"retryAfter", seconds}},
        .retry_after_seconds = seconds};
  }
  PendingLogin pending(store_, std::move(attempt).value());

  bool password_ok = false;
  if (account) {
    password_ok = hasher_.verify(account->password_hash, input->password);
  } else {
    hasher_.verify_nothing(input->password);
  }
  if (!password_ok) {
    auto settled = pending.failed();
    if (!settled) return std::move(settled).take_error();
    return kWrongCredentials;
  }
  // The right one takes the attempt back and forgives the owner's own recent failures from
  // this address; not the account's from elsewhere, nor the address's against other
  // names: one good password must not reset a guesser's count.
  auto forgiven = pending.succeeded(keys[0]);
  if (!forgiven) return std::move(forgiven).take_error();
  const UserRecord& user = *account;

  if (hasher_.needs_rehash(user.password_hash)) {
    if (auto rehashed = hasher_.hash(input->password)) {
      auto stored = store_.set_password_hash(user.id, rehashed.value());
      if (!stored) return std::move(stored).take_error();
    }
  }

  if (!user.verified) {
    // The password was right, so the owner is asking: send a fresh link when the last
    // one has expired or been used up.
    std::string token = new_token();
    auto renewed =
        store_.renew_verification(user.id, {.token_hash = hash_token(token),
                                            .now_ms = now,
                                            .expires_ms = now + settings_.verification_ttl_ms});
    if (!renewed) return std::move(renewed).take_error();
    if (renewed.value() && !mail_verification(user.name, user.email, token)) {
      return internal_error();
    }
    return ApiError{
        .status = 403,
        .code = "EMAIL_NOT_VERIFIED",
        .message = renewed.value()
                       ? "Verify your email address before signing in. We have sent you a new "
                         "verification link."
                       : "Verify your email address before signing in: open the link in the "
                         "email we sent you."};
  }

  std::string access_token = new_token();
  std::string refresh_token = new_token();
  auto opened = store_.open_session({.user_id = user.id,
                                     .device_id = input->device_id,
                                     .device_label = input->device_label,
                                     .access_hash = hash_token(access_token),
                                     .refresh_hash = hash_token(refresh_token),
                                     .now_ms = now,
                                     .expires_ms = now + settings_.session_ttl_ms});
  if (!opened) return std::move(opened).take_error();

  return json_reply(200, {{"accessToken", access_token},
                          {"refreshToken", refresh_token},
                          {"tokenType", "Bearer"},
                          {"expiresIn", settings_.session_ttl_ms / 1000},
                          {"user", user_json(user)}});
}

Result<SessionLookup> Handlers::authenticate(const ApiRequest& request) {
  std::string_view token = bearer_token(request.authorization);
  if (token.empty()) {
    return ApiError{.status = 401, .code = "UNAUTHORIZED", .message = "Sign in to continue."};
  }
  auto found = store_.find_session(hash_token(token), now_ms());
  if (!found) return std::move(found).take_error();
  if (!found.value()) return unauthorized();
  SessionLookup& session = *found.value();
  switch (session.state) {
    case SessionState::active:
      return std::move(session);
    case SessionState::other_device:
      return ApiError{.status = 403,
                      .code = "DEVICE_REVOKED",
                      .message = "This account is now signed in on another device (" +
                                 session.replaced_by_label + ").",
                      .details = {{"deviceLabel", session.replaced_by_label}}};
    case SessionState::logged_out:
    case SessionState::expired:
      break;
  }
  return unauthorized();
}

Result<Reply> Handlers::session(const ApiRequest& request) {
  auto session = authenticate(request);
  if (!session) return std::move(session).take_error();
  return json_reply(200, {{"user", user_json(session->user)}});
}

Result<Reply> Handlers::logout(const ApiRequest& request) {
  auto session = authenticate(request);
  if (!session) return std::move(session).take_error();
  auto ended = store_.end_session(session->session_id, now_ms());
  if (!ended) return std::move(ended).take_error();
  return Reply{.status = 204, .content_type = "", .body = ""};
}

Result<Reply> Handlers::update_me(const ApiRequest& request) {
  auto session = authenticate(request);
  if (!session) return std::move(session).take_error();
  auto body = parse_object(request.body);
  if (!body) return std::move(body).take_error();
  auto changes = parse_profile_changes(body.value());
  if (!changes) return std::move(changes).take_error();
  auto user = store_.update_profile(session->user.id, changes.value());
  if (!user) return std::move(user).take_error();
  return json_reply(200, {{"user", user_json(user.value())}});
}

Result<Reply> Handlers::downloads(const ApiRequest& request) {
  auto session = authenticate(request);
  if (!session) return std::move(session).take_error();
  auto items = store_.library(session->user.id);
  if (!items) return std::move(items).take_error();
  return json_reply(200, {{"qbanks", qbank_list(items.value())}});
}

Result<Reply> Handlers::add_qbank(const ApiRequest& request) {
  auto session = authenticate(request);
  if (!session) return std::move(session).take_error();
  auto id = parse_id(request.path_id);
  if (!id) return not_found("There is no QBank with this id.");
  auto added = store_.add_to_library(session->user.id, *id, now_ms());
  if (!added) return std::move(added).take_error();
  if (!added.value()) return not_found("There is no QBank with this id.");
  return json_reply(200, {{"qbank", qbank_json(*added.value())}});
}

Result<Reply> Handlers::catalog_qbanks(const ApiRequest& request) {
  auto session = authenticate(request);
  if (!session) return std::move(session).take_error();
  auto items = store_.catalog();
  if (!items) return std::move(items).take_error();
  return json_reply(200, {{"qbanks", qbank_list(items.value())}});
}

Result<Reply> Handlers::catalog_books(const ApiRequest& request) {
  auto session = authenticate(request);
  if (!session) return std::move(session).take_error();
  return json_reply(200, {{"books", json::array()}});
}

Result<Reply> Handlers::catalog_videos(const ApiRequest& request) {
  auto session = authenticate(request);
  if (!session) return std::move(session).take_error();
  return json_reply(200, {{"videos", json::array()}});
}

}  // namespace vk::service
