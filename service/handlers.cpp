/*
 * Turns HTTP calls into replies. Each handler parses and checks its input, asks Accounts or
 * Library to do the work, and shapes the outcome as JSON or, for the email-verification link, as a
 * small HTML page. Errors from parsing, validation and the stores go back unchanged as the error
 * side of Result<Reply>, so the caller chooses their status and body. Handlers on session routes
 * dereference call.session, so they must only be reached through the session check of the endpoint
 * table.
 */
#include "handlers.hpp"

#include <algorithm>
#include <charconv>

#include "tokens.hpp"
#include "validation.hpp"

namespace vk::service {

namespace {

using nlohmann::json;

std::string dump(const json& value) {
  // -1 gives compact output with no indentation. The replace handler substitutes invalid UTF-8 in
  // strings instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply json_reply(int status, const json& body) {
  return Reply{.status = status, .content_type = "application/json", .body = dump(body)};
}

// The body of a call that takes one: a JSON object, or a clear refusal.
Result<json> parse_object(std::string_view body) {
  // The final false turns off exceptions, so malformed input comes back as a discarded value that
  // is checked below.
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
  // avatarUrl is left out entirely, not sent as null, when the user has none.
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

// Escapes &, <, > and the double quote. Single quotes pass through, and the callers here use the
// result only in element text and double-quoted attribute values.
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
  // Title and message are escaped before they are spliced in; the style and frame are fixed text.
  // verify_button_page later edits this text by finding "</main>" and "</style>", so those markers
  // must stay.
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
  // Unlike the form_value in text.cpp, this one compares the key without decoding it and skips a
  // pair that has no '='. The first pair whose key equals `name` wins.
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
  // The token comes from the link's query, so it is escaped before it goes into the hidden input's
  // value.
  const std::string form =
      "<form method=\"post\" action=\"/api/auth/verify\">\n"
      "<input type=\"hidden\" name=\"token\" value=\"" +
      html_escape(token) + "\">\n<button type=\"submit\">Verify my email</button>\n</form>\n";
  // Both markers come from html_page's fixed text, so find always locates them. The form goes
  // before </main> and its button style before </style>.
  page.body.insert(page.body.find("</main>"), form);
  page.body.insert(page.body.find("</style>"),
                   "form{margin-top:1.5rem}button{font:inherit;padding:.6rem 1.2rem;border:0;"
                   "border-radius:.5rem;background:#14b8a6;color:#020617;cursor:pointer}\n");
  return std::move(page.body);
}

std::optional<std::int64_t> parse_id(std::string_view text) {
  std::int64_t id = 0;
  // Accepts only positive decimal ids with no sign or leading zero. At most 18 digits keeps any
  // accepted value below INT64_MAX. from_chars must consume the whole text, so "12a", "0" and "-5"
  // all fail.
  if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

}  // namespace

Handlers::Handlers(Accounts& accounts, Library& library) : accounts_(accounts), library_(library) {}

// Each step returns early with its own error. The reply text depends only on whether the account
// still needs email verification.
Result<Reply> Handlers::signup(const Call& call) {
  auto body = parse_object(call.http.body);
  if (!body) return std::move(body).take_error();
  auto input = parse_signup(body.value());
  if (!input) return std::move(input).take_error();
  auto receipt = accounts_.sign_up(input.value(), call.http.remote_address);
  if (!receipt) return std::move(receipt).take_error();
  if (!receipt->verification_required) {
    return json_reply(201, {{"message", "Account created. You can sign in now."},
                            {"verificationRequired", false}});
  }
  return json_reply(
      201, {{"message", "Check your email to finish signing up."}, {"verificationRequired", true}});
}

// Only shows the page and checks nothing about the token. An empty or missing token is the one
// case answered with the failure page.
Result<Reply> Handlers::verify_page(const Call& call) {
  std::string token = call.http.query_value("token");
  if (token.empty()) return html_page(400, kTitleFailed, kLinkFailed);
  return Reply{
      .status = 200, .content_type = "text/html; charset=utf-8", .body = verify_button_page(token)};
}

Result<Reply> Handlers::verify_email(const Call& call) {
  // form_value gives "" when the body has no token, and that value is still passed to the store. A
  // false result, unlike an error, shows the failure page with status 400.
  auto verified = accounts_.verify_email(form_value(call.http.body, "token"));
  if (!verified) return std::move(verified).take_error();
  if (!verified.value()) return html_page(400, kTitleFailed, kLinkFailed);
  return html_page(200, "Email verified", "Email verified. You can sign in now.");
}

Result<Reply> Handlers::login(const Call& call) {
  auto body = parse_object(call.http.body);
  if (!body) return std::move(body).take_error();
  auto input = parse_login(body.value());
  if (!input) return std::move(input).take_error();
  auto grant = accounts_.log_in(input.value(), call.http.remote_address);
  if (!grant) return std::move(grant).take_error();
  return json_reply(200, {{"accessToken", grant->access_token},
                          {"refreshToken", grant->refresh_token},
                          {"tokenType", "Bearer"},
                          {"expiresIn", grant->expires_in_seconds},
                          {"user", user_json(grant->user)}});
}

// Needs no store call, because the session handed in already carries its user.
Result<Reply> Handlers::session(const Call& call) {
  return json_reply(200, {{"user", user_json(call.session->user)}});
}

Result<Reply> Handlers::logout(const Call& call) {
  auto ended = accounts_.log_out(*call.session);
  if (!ended) return std::move(ended).take_error();
  // 204 carries no body and no content type.
  return Reply{.status = 204, .content_type = "", .body = ""};
}

Result<Reply> Handlers::update_me(const Call& call) {
  auto body = parse_object(call.http.body);
  if (!body) return std::move(body).take_error();
  auto changes = parse_profile_changes(body.value());
  if (!changes) return std::move(changes).take_error();
  auto user = accounts_.update_profile(*call.session, changes.value());
  if (!user) return std::move(user).take_error();
  return json_reply(200, {{"user", user_json(user.value())}});
}

Result<Reply> Handlers::downloads(const Call& call) {
  auto items = library_.owned(call.session->user.id);
  if (!items) return std::move(items).take_error();
  return json_reply(200, {{"qbanks", qbank_list(items.value())}});
}

Result<Reply> Handlers::add_qbank(const Call& call) {
  // A segment that is not a valid id is answered as not found before any store call.
  auto id = parse_id(call.segment(0));
  if (!id) return not_found("There is no QBank with this id.");
  auto added = library_.add(call.session->user.id, *id);
  if (!added) return std::move(added).take_error();
  return json_reply(200, {{"qbank", qbank_json(added.value())}});
}

Result<Reply> Handlers::catalog_qbanks(const Call& /*call*/) {
  auto items = library_.catalog();
  if (!items) return std::move(items).take_error();
  return json_reply(200, {{"qbanks", qbank_list(items.value())}});
}

// Books and videos have no store behind them here, so both always answer an empty list under their
// key.
Result<Reply> Handlers::catalog_books(const Call& /*call*/) {
  return json_reply(200, {{"books", json::array()}});
}

Result<Reply> Handlers::catalog_videos(const Call& /*call*/) {
  return json_reply(200, {{"videos", json::array()}});
}

}  // namespace vk::service
