/*
 * Turns each routed Call into a Reply for the API. Each handler follows the same path: read path
 * segments or query values, parse and check the JSON body (parse_object, then a parse_*
 * validator), call one of the six services whose references the constructor stores, and serialise
 * the result with the *_json helpers. VK_TRY names the unwrapped value of each step and leaves the
 * handler with the error when a step fails, so the first failing step decides the answer and later
 * steps, store writes included, never run. The two mailed-link flows answer with small HTML pages
 * instead of JSON: a GET that only shows a button and a POST that does the work.
 */
#include "handlers.hpp"

#include <algorithm>
#include <charconv>

#include "log.hpp"
#include "rate_limit.hpp"
#include "text.hpp"
#include "tokens.hpp"
#include "validation.hpp"

namespace vk::service {

namespace {

using nlohmann::json;

// Compact output with non-ASCII kept as UTF-8 bytes; error_handler_t::replace makes invalid UTF-8
// in stored or client text come out as U+FFFD instead of making dump throw.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every JSON reply of this file is built here, with the content type application/json.
Reply json_reply(int status, const json& body) {
  return Reply{.status = status, .content_type = "application/json", .body = dump(body)};
}

// The body of a call that takes one: a JSON object, or a clear refusal.
Result<json> parse_object(std::string_view body) {
  // With no callback and exceptions off, malformed text, an empty body included, yields a
  // discarded value instead of a throw.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return invalid_json("The request body is not valid JSON.");
  // Valid JSON that is not an object, such as [] or "x", is refused here, so every parse_*
  // validator may assume an object.
  if (!value.is_object()) return invalid_json("The request body must be a JSON object.");
  return value;
}

// avatarUrl is left out, not sent as null, when the account has none.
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

// An empty list still serialises as [], never as null.
json qbank_list(const std::vector<QbankRecord>& items) {
  json list = json::array();
  for (const auto& item : items) list.push_back(qbank_json(item));
  return list;
}

// Replaces &, <, > and " with entities and copies every other byte, non-ASCII included, unchanged.
// The pages below put escaped text only in element content and in double-quoted attribute values.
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
  // Title and message are escaped, so neither can add markup or the closing tags that button_page
  // searches for. The page must keep starting with "<!doctype html>": the service fuzz target
  // checks that prefix on every text/html answer.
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
  // The caller picks the status, so one builder serves both the 400 failure pages and the 200
  // success pages.
  return Reply{.status = status, .content_type = "text/html; charset=utf-8", .body = page};
}

// The verification flow's failure page: verify_page shows it when no token came, verify_email when
// the token is not accepted.
constexpr std::string_view kTitleFailed = "Link not valid";
constexpr std::string_view kLinkFailed =
    "This verification link is invalid or has expired. Sign in to get a new one.";

// Same title text as kTitleFailed, held as its own constant; both sign-in link handlers use this
// pair.
constexpr std::string_view kTitleSignInLinkFailed = "Link not valid";
constexpr std::string_view kSignInLinkFailed =
    "This sign-in link is invalid, has expired or has been used. Sign in again on your "
    "device to get a new one.";

// The page a mailed link opens: one button that sends the token back to `action`.
std::string button_page(std::string_view title, std::string_view message, std::string_view action,
                        std::string_view button, std::string_view token) {
  // Starts from a 200 html_page and splices in the form and its CSS by searching for "</main>" and
  // "</style>". Because title and message are escaped, the first match is the template's own tag,
  // and the template always has both, so find never returns npos.
  Reply page = html_page(200, title, message);
  // The token comes from the link's query string and is escaped into the value attribute; action
  // is one of the two fixed paths the handlers pass. Pressing the button posts the form, which is
  // why the POST handlers read the token with form_value.
  const std::string form = "<form method=\"post\" action=\"" + std::string(action) +
                           "\">\n<input type=\"hidden\" name=\"token\" value=\"" +
                           html_escape(token) + "\">\n<button type=\"submit\">" +
                           html_escape(button) + "</button>\n</form>\n";
  page.body.insert(page.body.find("</main>"), form);
  page.body.insert(page.body.find("</style>"),
                   "form{margin-top:1.5rem}button{font:inherit;padding:.6rem 1.2rem;border:0;"
                   "border-radius:.5rem;background:#14b8a6;color:#020617;cursor:pointer}\n");
  // Only the body is returned; the caller wraps it in a Reply with its own status and content
  // type.
  return std::move(page.body);
}

// Accepts only canonical positive decimals: "42" gives 42, while "", "0", "042", "-5", "+5" and
// "4x" give nothing. At most 18 digits keeps every accepted text below the 19-digit int64 maximum,
// so from_chars cannot overflow; the end check refuses trailing bytes, and the leading-zero rule
// gives each id one spelling.
std::optional<std::int64_t> parse_id(std::string_view text) {
  std::int64_t id = 0;
  if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// An absent time becomes JSON null instead of being left out, so the key is always present.
json iso_time(const std::optional<std::int64_t>& unix_ms) {
  return unix_ms ? json(utc_timestamp(*unix_ms)) : json(nullptr);
}

// null for a test without a score; otherwise the three counts as they come.
json score_json(const std::optional<ScoreView>& score) {
  if (!score) return nullptr;
  return {{"correct", score->correct}, {"answered", score->answered}, {"total", score->total}};
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json optional_number(const std::optional<std::int64_t>& number) {
  return number ? json(*number) : json(nullptr);
}

// Builds a test's whole state. subjects and systems are stored as JSON text and parsed again here;
// answered is derived from whether a choice exists, and correct stays null while the summary has
// no verdict.
json test_json(const TestView& view) {
  const TestRecord& test = view.test;
  json items = json::array();
  for (const ItemSummary& item : view.items) {
    items.push_back({{"n", item.n},
                     {"answered", item.choice.has_value()},
                     {"choice", optional_text(item.choice)},
                     {"marked", item.marked},
                     {"correct", item.correct ? json(*item.correct) : json(nullptr)},
                     {"timeMs", item.time_ms},
                     {"peerMedianTimeMs", optional_number(item.peer_median_time_ms)}});
  }
  // A test without a clock sends null instead of an object.
  json clock = nullptr;
  if (view.clock) {
    clock = {{"limitMs", view.clock->limit_ms},
             {"usedMs", view.clock->used_ms},
             {"running", view.clock->running}};
  }
  // The test id goes out as a decimal string, as in list_tests and performance; count here is the
  // size of test.items, where list_tests uses the stored item_count.
  return {{"id", std::to_string(test.id)},
          {"qbank", test.qbank_slug},
          {"mode", to_text(test.mode)},
          {"pool", to_text(test.pool)},
          {"subjects", json::parse(test.subjects_json, nullptr, false)},
          {"systems", json::parse(test.systems_json, nullptr, false)},
          {"count", test.items.size()},
          {"state", to_text(test.state)},
          {"createdAt", utc_timestamp(test.created_at)},
          {"endedAt", iso_time(test.ended_at)},
          {"clock", clock},
          {"score", score_json(view.score)},
          {"items", items}};
}

json highlights_json(const std::vector<HighlightRange>& ranges) {
  json out = json::array();
  for (const HighlightRange& range : ranges) {
    out.push_back({{"start", range.start}, {"end", range.end}});
  }
  return out;
}

// Option i gets the letter kOptionLetters[i]. The at() calls throw std::out_of_range instead of
// reading past the letters if an item had more options than kOptionLetters holds.
json item_json(const ItemView& item) {
  json options = json::array();
  for (std::size_t i = 0; i < item.options.size(); ++i) {
    options.push_back(
        {{"letter", std::string(1, kOptionLetters.at(i))}, {"text", item.options.at(i)}});
  }
  // answer stays null until the item view carries one; shares maps each option's letter to its
  // share, shares[0] under kOptionLetters[0], and so on.
  json answer = nullptr;
  if (item.answer) {
    json shares = json::object();
    for (std::size_t i = 0; i < item.answer->shares.size(); ++i) {
      shares[std::string(1, kOptionLetters.at(i))] = item.answer->shares.at(i);
    }
    answer = {{"correct", item.answer->correct},
              {"correctChoice", item.answer->correct_choice},
              {"explanation", item.answer->explanation},
              {"objective", item.answer->objective},
              {"shares", shares},
              {"answers", item.answer->answers},
              {"peerMedianTimeMs", optional_number(item.answer->peer_median_time_ms)}};
  }
  // images is stored as JSON text; anything that does not parse to an array, malformed text
  // included, is sent as [].
  json images = json::parse(item.images_json, nullptr, false);
  json articles = json::array();
  for (const LinkedArticle& article : item.articles) {
    articles.push_back({{"id", article.id}, {"title", article.title}});
  }
  return {{"n", item.n},
          {"id", item.question_id},
          {"stem", item.stem},
          {"options", options},
          {"images", images.is_array() ? images : json::array()},
          {"choice", optional_text(item.choice)},
          {"marked", item.marked},
          {"timeMs", item.time_ms},
          {"highlights", highlights_json(item.highlights)},
          {"answer", answer},
          {"articles", articles}};
}

// named adds code and name for the per-subject and per-system rows; study_counts passes false for
// the overall total, which has neither.
json counts_json(const GroupCounts& group, bool named) {
  json out = {{"total", group.total},
              {"unused", group.unused},
              {"incorrect", group.incorrect},
              {"marked", group.marked}};
  if (named) {
    out["code"] = group.code;
    out["name"] = group.name;
  }
  return out;
}

// One subject and system pair, named only by the two codes it carries.
json pair_counts_json(const StudyCountRow& pair) {
  return {{"subject", pair.subject}, {"system", pair.system},       {"total", pair.total},
          {"unused", pair.unused},   {"incorrect", pair.incorrect}, {"marked", pair.marked}};
}

// Same named rule as counts_json; average is null when the group has none.
json performance_json(const PerformanceGroup& group, bool named) {
  json out = {{"answered", group.answered},
              {"correct", group.correct},
              {"average", group.average ? json(*group.average) : json(nullptr)}};
  if (named) {
    out["code"] = group.code;
    out["name"] = group.name;
  }
  return out;
}

// The test id or item number of a path: a positive whole number, or nothing.
std::optional<std::int64_t> path_number(std::string_view text) { return parse_id(text); }

}  // namespace

// Holds references only: the six services must outlive this Handlers, which uses them for every
// call.
Handlers::Handlers(Accounts& accounts, Library& library, Study& study, Articles& articles,
                   Flashcards& flashcards, Notes& notes)
    : accounts_(accounts),
      library_(library),
      study_(study),
      articles_(articles),
      flashcards_(flashcards),
      notes_(notes) {}

// Body, then field checks, then the account service with the caller's address; the first failure
// ends the call. Both outcomes answer 201, and verificationRequired tells the client whether the
// account must verify its email before signing in.
Result<Reply> Handlers::signup(const Call& call) {
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(input, parse_signup(body.value()));
  VK_TRY(receipt, accounts_.sign_up(input.value(), call.http.remote_address));
  if (!receipt->verification_required) {
    return json_reply(201, {{"message", "Account created. You can sign in now."},
                            {"verificationRequired", false}});
  }
  return json_reply(
      201, {{"message", "Check your email to finish signing up."}, {"verificationRequired", true}});
}

// Checks nothing against the store: any non-empty token gets the button page, and the POST to
// /api/auth/verify is what tests it. A missing or empty token gets the 400 failure page at once.
Result<Reply> Handlers::verify_page(const Call& call) {
  std::string token = call.http.query_value("token");
  if (token.empty()) return html_page(400, kTitleFailed, kLinkFailed);
  return Reply{.status = 200,
               .content_type = "text/html; charset=utf-8",
               .body = button_page("Verify your email",
                                   "Press the button to verify the email address of your account.",
                                   "/api/auth/verify", "Verify my email", token)};
}

// Same split as verify_page for the sign-in link: showing the page changes nothing, the button's
// POST does.
Result<Reply> Handlers::sign_in_link_page(const Call& call) {
  std::string token = call.http.query_value("token");
  if (token.empty()) return html_page(400, kTitleSignInLinkFailed, kSignInLinkFailed);
  return Reply{.status = 200,
               .content_type = "text/html; charset=utf-8",
               .body = button_page("Let your device sign in",
                                   "Press the button to let the device you tried to sign in "
                                   "with in. Then sign in on it again.",
                                   "/api/auth/sign-in-link", "Let my device sign in", token)};
}

// The token arrives as a form field, since the button page posts an HTML form. A token that is not
// accepted gives the 400 page, while a store error leaves through VK_TRY as an ordinary error, not
// a page. The success text states the wait, from sign_in_link_pass_ms through retry_after_seconds
// and wait_text.
Result<Reply> Handlers::open_sign_in_link(const Call& call) {
  VK_TRY(opened, accounts_.open_sign_in_link(form_value(call.http.body, "token")));
  if (!opened.value()) return html_page(400, kTitleSignInLinkFailed, kSignInLinkFailed);
  return html_page(200, "Device let in",
                   "Your device can sign in now. Go back to it and sign in again within " +
                       wait_text(retry_after_seconds(accounts_.sign_in_link_pass_ms())) + ".");
}

// Like open_sign_in_link: the token is a form field, and a false result from verify_email gives
// the 400 page.
Result<Reply> Handlers::verify_email(const Call& call) {
  VK_TRY(verified, accounts_.verify_email(form_value(call.http.body, "token")));
  if (!verified.value()) return html_page(400, kTitleFailed, kLinkFailed);
  return html_page(200, "Email verified", "Email verified. You can sign in now.");
}

// The caller's address goes to log_in along with the credentials. tokenType is Bearer, matching
// the Authorization: Bearer header in which the service fuzz target sends the access token back.
Result<Reply> Handlers::login(const Call& call) {
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(input, parse_login(body.value()));
  VK_TRY(grant, accounts_.log_in(input.value(), call.http.remote_address));
  return json_reply(200, {{"accessToken", grant->access_token},
                          {"refreshToken", grant->refresh_token},
                          {"tokenType", "Bearer"},
                          {"expiresIn", grant->expires_in_seconds},
                          {"user", user_json(grant->user)}});
}

// No store read: the user is the one the session check attached, which is why this endpoint may
// run on the I/O thread.
Result<Reply> Handlers::session(const Call& call) {
  return json_reply(200, {{"user", user_json(call.session->user)}});
}

// 204 with empty content type and body; ended matters only for its error.
Result<Reply> Handlers::logout(const Call& call) {
  VK_TRY(ended, accounts_.log_out(*call.session));
  return Reply{.status = 204, .content_type = "", .body = ""};
}

// Changes are checked before any store access; the reply holds the user as update_profile returns
// it.
Result<Reply> Handlers::update_me(const Call& call) {
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(changes, parse_profile_changes(body.value()));
  VK_TRY(user, accounts_.update_profile(*call.session, changes.value()));
  return json_reply(200, {{"user", user_json(user.value())}});
}

// Lists only the QBanks this account owns, not the whole catalog.
Result<Reply> Handlers::downloads(const Call& call) {
  VK_TRY(items, library_.owned(call.session->user.id));
  return json_reply(200, {{"qbanks", qbank_list(items.value())}});
}

// A malformed id gets the same 404 as an unknown one, so "abc", "0" and "007" never reach the
// library.
Result<Reply> Handlers::add_qbank(const Call& call) {
  auto id = parse_id(call.segment(0));
  if (!id) return not_found("There is no QBank with this id.");
  VK_TRY(added, library_.add(call.session->user.id, *id));
  return json_reply(200, {{"qbank", qbank_json(added.value())}});
}

// Ignores the call: the reply does not depend on the account.
Result<Reply> Handlers::catalog_qbanks(const Call& /*call*/) {
  VK_TRY(items, library_.catalog());
  return json_reply(200, {{"qbanks", qbank_list(items.value())}});
}

// Always an empty list; catalog_videos below does the same.
Result<Reply> Handlers::catalog_books(const Call& /*call*/) {
  return json_reply(200, {{"books", json::array()}});
}

Result<Reply> Handlers::catalog_videos(const Call& /*call*/) {
  return json_reply(200, {{"videos", json::array()}});
}

}  // namespace vk::service

namespace vk::service {

// The first path segment goes to study_ as the router hands it over. Each subject and system row
// carries its code and name; the overall total does not.
Result<Reply> Handlers::study_counts(const Call& call) {
  VK_TRY(counts, study_.counts(call.session->user.id, call.segment(0)));
  json subjects = json::array();
  for (const GroupCounts& group : counts->subjects) subjects.push_back(counts_json(group, true));
  json systems = json::array();
  for (const GroupCounts& group : counts->systems) systems.push_back(counts_json(group, true));
  json pairs = json::array();
  for (const StudyCountRow& pair : counts->pairs) pairs.push_back(pair_counts_json(pair));
  return json_reply(200, {{"sample", counts->sample},
                          {"total", counts_json(counts->total, false)},
                          {"subjects", subjects},
                          {"systems", systems},
                          {"pairs", pairs}});
}

// The body is checked before the store is touched, and a new test answers 201 with its whole
// state.
Result<Reply> Handlers::create_test(const Call& call) {
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(request, parse_test_request(body.value()));
  VK_TRY(test, study_.create_test(call.session->user.id, call.segment(0), request.value()));
  return json_reply(201, test_json(test.value()));
}

// Only a summary per test: count is the stored item_count, since no item list is loaded here.
Result<Reply> Handlers::list_tests(const Call& call) {
  VK_TRY(tests, study_.list_tests(call.session->user.id, call.segment(0)));
  json list = json::array();
  for (const TestListEntry& entry : tests.value()) {
    list.push_back({{"id", std::to_string(entry.test.id)},
                    {"mode", to_text(entry.test.mode)},
                    {"pool", to_text(entry.test.pool)},
                    {"count", entry.test.item_count},
                    {"state", to_text(entry.test.state)},
                    {"createdAt", utc_timestamp(entry.test.created_at)},
                    {"endedAt", iso_time(entry.test.ended_at)},
                    {"score", score_json(entry.score)}});
  }
  return json_reply(200, {{"tests", list}});
}

// Each finished test is listed with its end time, mode and score as correct out of total.
Result<Reply> Handlers::performance(const Call& call) {
  VK_TRY(figures, study_.performance(call.session->user.id, call.segment(0)));
  json subjects = json::array();
  for (const auto& group : figures->subjects) subjects.push_back(performance_json(group, true));
  json systems = json::array();
  for (const auto& group : figures->systems) systems.push_back(performance_json(group, true));
  json tests = json::array();
  for (const TestSummaryRecord& test : figures->tests) {
    tests.push_back({{"id", std::to_string(test.id)},
                     {"endedAt", iso_time(test.ended_at)},
                     {"mode", to_text(test.mode)},
                     {"correct", test.correct},
                     {"total", test.item_count}});
  }
  return json_reply(200, {{"used", figures->used},
                          {"total", figures->total},
                          {"averageTimeMs", optional_number(figures->average_time_ms)},
                          {"overall", performance_json(figures->overall, false)},
                          {"subjects", subjects},
                          {"systems", systems},
                          {"tests", tests}});
}

namespace {

// The test id, and the item number when the path has one; NOT_FOUND for anything else.
struct TestPath {
  // n stays 0 for paths without an item segment.
  std::int64_t test_id = 0;
  std::int64_t n = 0;
};

// Malformed and unknown numbers both answer 404, and the test id is checked first, so
// "/api/tests/x/items/y" fails with the test's message.
Result<TestPath> test_path(const Call& call, bool with_item) {
  auto id = path_number(call.segment(0));
  if (!id) return not_found("There is no test with this id.");
  TestPath path{.test_id = *id};
  if (!with_item) return path;
  auto n = path_number(call.segment(1));
  if (!n) return not_found("This test has no question with this number.");
  path.n = *n;
  return path;
}

// The time on an item so far, as the client reports it: a whole number of milliseconds,
// at most a day (no test's clock runs longer in practice; the clock bounds it anyway).
Result<std::int64_t> time_member(const json& body, bool required) {
  // 24 h × 60 min × 60 s × 1000 ms = 86,400,000, the bound the error message quotes.
  constexpr std::int64_t kMaxItemTimeMs = 24LL * 60 * 60 * 1000;
  auto value = body.find("timeMs");
  // When optional, a missing or null timeMs returns -1, a value no accepted input can produce,
  // which answer_item turns into no time.
  if (!required && (value == body.end() || value->is_null())) return std::int64_t{-1};
  // Refused: a missing member, any non-integer (2.5, "100", and 1.0, which parses as a float), a
  // negative signed integer, and anything above 86,400,000. So -1 fails the sign clause, 86400001
  // fails the last, and 0 and 86400000 pass. The sign is checked first, so the unsigned read is
  // reached only for values at or above zero.
  if (value == body.end() || !value->is_number_integer() ||
      (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) ||
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxItemTimeMs)) {
    return validation_error("timeMs",
                            "Time must be a whole number of milliseconds from 0 to "
                            "86400000.");
  }
  // The bound makes the signed read exact.
  return value->get<std::int64_t>();
}

// Shared tail for handlers whose service call returns a TestView: an error passes out unchanged, a
// success becomes a 200 test state.
Result<Reply> test_reply(Result<TestView> test) {
  if (!test) return std::move(test).take_error();
  return json_reply(200, test_json(test.value()));
}

}  // namespace

// The test's state with item summaries, not the items' full text.
Result<Reply> Handlers::test_state(const Call& call) {
  VK_TRY(path, test_path(call, false));
  return test_reply(study_.test(call.session->user.id, path->test_id));
}

// One item in full through item_json; study_ decides whether its answer block is filled.
Result<Reply> Handlers::test_item(const Call& call) {
  VK_TRY(path, test_path(call, true));
  VK_TRY(item, study_.item(call.session->user.id, path->test_id, path->n));
  return json_reply(200, item_json(item.value()));
}

// The path is checked first, so a bad test or item number gives 404 before the body is read.
// choice must be a string of exactly one byte from A to E: "a", "AB" and 3 are refused with a
// validation error naming the field.
Result<Reply> Handlers::answer_item(const Call& call) {
  VK_TRY(path, test_path(call, true));
  VK_TRY(body, parse_object(call.http.body));
  auto choice = body->find("choice");
  if (choice == body->end() || !choice->is_string() || choice->get<std::string>().size() != 1 ||
      choice->get<std::string>()[0] < 'A' || choice->get<std::string>()[0] > 'E') {
    return validation_error("choice", "Choice must be one of the letters A to E.");
  }
  VK_TRY(time, time_member(body.value(), false));
  // A time of -1 from time_member means none was sent and is passed on as nullopt; the reply is
  // the item after answering.
  auto item =
      study_.answer(call.session->user.id, path->test_id, path->n, choice->get<std::string>(),
                    time.value() < 0 ? std::nullopt : std::optional<std::int64_t>(time.value()));
  if (!item) return std::move(item).take_error();
  return json_reply(200, item_json(item.value()));
}

// timeMs is required here; the reply carries the number study_.spend returns, not the one sent.
Result<Reply> Handlers::spend_item_time(const Call& call) {
  VK_TRY(path, test_path(call, true));
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(time, time_member(body.value(), true));
  VK_TRY(kept, study_.spend(call.session->user.id, path->test_id, path->n, time.value()));
  return json_reply(200, {{"n", path->n}, {"timeMs", kept.value()}});
}

// marked must be a JSON boolean; the string "true" and the number 1 are refused.
Result<Reply> Handlers::mark_item(const Call& call) {
  VK_TRY(path, test_path(call, true));
  VK_TRY(body, parse_object(call.http.body));
  auto marked = body->find("marked");
  if (marked == body->end() || !marked->is_boolean()) {
    return validation_error("marked", "Marked must be true or false.");
  }
  VK_TRY(now, study_.mark(call.session->user.id, path->test_id, path->n, marked->get<bool>()));
  return json_reply(200, {{"n", path->n}, {"marked", now.value()}});
}

// The reply lists the ranges study_.highlight returns, not the ones sent.
Result<Reply> Handlers::highlight_item(const Call& call) {
  VK_TRY(path, test_path(call, true));
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(ranges, parse_highlights(body.value()));
  VK_TRY(stored, study_.highlight(call.session->user.id, path->test_id, path->n, ranges.value()));
  return json_reply(200, {{"n", path->n}, {"highlights", highlights_json(stored.value())}});
}

// suspend, resume and end all answer with the test's new state through test_reply.
Result<Reply> Handlers::suspend_test(const Call& call) {
  VK_TRY(path, test_path(call, false));
  return test_reply(study_.suspend(call.session->user.id, path->test_id));
}

Result<Reply> Handlers::resume_test(const Call& call) {
  VK_TRY(path, test_path(call, false));
  return test_reply(study_.resume(call.session->user.id, path->test_id));
}

Result<Reply> Handlers::end_test(const Call& call) {
  VK_TRY(path, test_path(call, false));
  return test_reply(study_.end(call.session->user.id, path->test_id));
}

// Every item in full, plus the test's state.
Result<Reply> Handlers::review_test(const Call& call) {
  VK_TRY(path, test_path(call, false));
  VK_TRY(review, study_.review(call.session->user.id, path->test_id));
  json items = json::array();
  for (const ItemView& item : review->items) items.push_back(item_json(item));
  return json_reply(200, {{"test", test_json(review->test)}, {"items", items}});
}

// The image's own bytes and type: images change only with an import, and a learner moving
// between questions should not fetch the same figure again within a sitting. Private, as
// it is only for the one signed-in learner.
Result<Reply> Handlers::qbank_image(const Call& call) {
  // segment(1) is the whole "**" remainder of the path. The bytes travel in shared_body with body
  // left empty; max-age=3600 is one hour.
  VK_TRY(image, study_.image(call.session->user.id, call.segment(0), call.segment(1)));
  return Reply{.status = 200,
               .content_type = std::move(image->media_type),
               .body = {},
               .shared_body = std::move(image->bytes),
               .cache_control = "private, max-age=3600"};
}

// q is checked before the store. snippet and terms appear only when found->terms is set, and every
// entry then carries the same terms list.
Result<Reply> Handlers::list_articles(const Call& call) {
  VK_TRY(query, parse_article_query(call.http.query_value("q")));
  VK_TRY(found, articles_.list(call.session->user.id, call.segment(0), query.value()));
  json list = json::array();
  for (const ArticleSummary& article : found->articles) {
    json entry = {{"id", article.id},
                  {"title", article.title},
                  {"subject", article.subject},
                  {"system", article.system},
                  {"updated", article.updated}};
    if (found->terms) {
      entry["snippet"] = article.snippet;
      entry["terms"] = *found->terms;
    }
    list.push_back(std::move(entry));
  }
  return json_reply(200, {{"articles", list}});
}

// references and headings are stored as JSON text and fall back to [] when they are not an array.
Result<Reply> Handlers::article(const Call& call) {
  VK_TRY(found, articles_.article(call.session->user.id, call.segment(0), call.segment(1)));
  const ArticleRecord& record = found.value();
  json references = json::parse(record.references_json, nullptr, false);
  json headings = json::parse(record.headings_json, nullptr, false);
  return json_reply(200, {{"id", record.summary.id},
                          {"title", record.summary.title},
                          {"subject", record.summary.subject},
                          {"system", record.summary.system},
                          {"updated", record.summary.updated},
                          {"body", record.body},
                          {"references", references.is_array() ? references : json::array()},
                          {"headings", headings.is_array() ? headings : json::array()},
                          {"questionCount", record.question_count}});
}

namespace {

// The stored state is clamped into 0..3 before the lookup, so -1 shows as "new" and 7 as
// "relearning" instead of at() throwing. Tags that are not a JSON array become [].
json card_json(const CardRecord& card) {
  constexpr std::array<std::string_view, 4> kStates = {"new", "learning", "review", "relearning"};
  const CardSchedule& s = card.schedule;
  json tags = json::parse(card.tags_json, nullptr, false);
  if (!tags.is_array()) tags = json::array();
  return {{"id", card.id},
          {"noteId", card.note_id},
          {"cloze", optional_number(card.cloze)},
          {"front", card.front},
          {"back", card.back},
          {"tags", tags},
          {"questionId", optional_text(card.question_id)},
          {"subject", optional_text(card.subject)},
          {"system", optional_text(card.system)},
          {"suspended", card.suspended},
          {"state", kStates.at(static_cast<std::size_t>(std::clamp<std::int64_t>(s.state, 0, 3)))},
          {"due", utc_timestamp(s.due_ms)},
          {"stability", s.stability},
          {"difficulty", s.difficulty},
          {"reps", s.reps},
          {"lapses", s.lapses},
          {"lastReview", iso_time(s.last_review_ms)},
          {"createdAt", utc_timestamp(card.created_at)},
          {"updatedAt", utc_timestamp(card.updated_at)}};
}

json cards_json(const std::vector<CardRecord>& cards) {
  json list = json::array();
  for (const CardRecord& card : cards) list.push_back(card_json(card));
  return list;
}

// A malformed card id gets the unknown card's 404.
Result<std::int64_t> card_id(const Call& call) {
  auto id = parse_id(call.segment(0));
  if (!id) return not_found("There is no card with this id.");
  return *id;
}

// parameters is null while the deck has none set.
json deck_settings_json(const DeckSettings& settings) {
  return {{"newPerDay", settings.new_per_day},
          {"reviewsPerDay", settings.reviews_per_day},
          {"desiredRetention", settings.desired_retention},
          {"parameters", settings.parameters ? json(*settings.parameters) : json(nullptr)},
          {"reviewCount", settings.review_count}};
}

}  // namespace

// The card query is read from the whole request, query string included.
Result<Reply> Handlers::list_cards(const Call& call) {
  VK_TRY(query, parse_card_query(call.http));
  VK_TRY(page, flashcards_.list(call.session->user.id, call.segment(0), query.value()));
  return json_reply(200, {{"cards", cards_json(page->cards)}, {"total", page->total}});
}

// Replies with a list, as flashcards_.create returns a vector of cards for one input.
Result<Reply> Handlers::create_cards(const Call& call) {
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(input, parse_new_card(body.value()));
  VK_TRY(cards, flashcards_.create(call.session->user.id, call.segment(0), input.value()));
  return json_reply(201, {{"cards", cards_json(cards.value())}});
}

// The client's time-zone offset comes from the request. intervals_ms[0..3] are sent as again,
// hard, good and easy in that order; counts.new is the queue's fresh count.
Result<Reply> Handlers::card_queue(const Call& call) {
  VK_TRY(tz, parse_tz_offset(call.http));
  VK_TRY(queue, flashcards_.queue(call.session->user.id, call.segment(0), tz.value()));
  json cards = json::array();
  for (const QueueCard& entry : queue->cards) {
    json card = card_json(entry.card);
    card["intervals"] = {{"again", entry.intervals_ms[0]},
                         {"hard", entry.intervals_ms[1]},
                         {"good", entry.intervals_ms[2]},
                         {"easy", entry.intervals_ms[3]}};
    cards.push_back(std::move(card));
  }
  return json_reply(
      200, {{"cards", cards},
            {"counts",
             {{"new", queue->fresh}, {"learning", queue->learning}, {"review", queue->review}}},
            {"tomorrow", queue->tomorrow}});
}

// states[0..3] follow the same order as kStates in card_json, with suspended counted apart.
// trueRetention is null when the store has no figure.
Result<Reply> Handlers::card_stats(const Call& call) {
  VK_TRY(tz, parse_tz_offset(call.http));
  VK_TRY(stats, flashcards_.stats(call.session->user.id, call.segment(0), tz.value()));
  json per_day = json::array();
  for (const auto& [date, count] : stats->reviews_per_day) {
    per_day.push_back({{"date", date}, {"count", count}});
  }
  return json_reply(
      200, {{"due",
             {{"today", stats->due_today},
              {"tomorrow", stats->due_tomorrow},
              {"next30", stats->next30}}},
            {"reviewsPerDay", per_day},
            {"trueRetention", stats->true_retention ? json(*stats->true_retention) : json(nullptr)},
            {"retentionReviews", stats->retention_reviews},
            {"states",
             {{"new", stats->states[0]},
              {"learning", stats->states[1]},
              {"review", stats->states[2]},
              {"relearning", stats->states[3]},
              {"suspended", stats->suspended}}}});
}

Result<Reply> Handlers::card_settings(const Call& call) {
  VK_TRY(settings, flashcards_.settings(call.session->user.id, call.segment(0)));
  return json_reply(200, deck_settings_json(settings.value()));
}

// The change is checked first; the reply is the deck's settings as change_settings returns them.
Result<Reply> Handlers::change_card_settings(const Call& call) {
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(change, parse_deck_settings(body.value()));
  VK_TRY(settings,
         flashcards_.change_settings(call.session->user.id, call.segment(0), change.value()));
  return json_reply(200, deck_settings_json(settings.value()));
}

Result<Reply> Handlers::get_card(const Call& call) {
  VK_TRY(id, card_id(call));
  VK_TRY(card, flashcards_.card(call.session->user.id, id.value()));
  return json_reply(200, card_json(card.value()));
}

// Replies with every card flashcards_.change returns, as a list, not only the one addressed.
Result<Reply> Handlers::change_card(const Call& call) {
  VK_TRY(id, card_id(call));
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(edit, parse_card_edit(body.value()));
  VK_TRY(cards, flashcards_.change(call.session->user.id, id.value(), edit.value()));
  return json_reply(200, {{"cards", cards_json(cards.value())}});
}

// 204 with no content type and no body.
Result<Reply> Handlers::delete_card(const Call& call) {
  VK_TRY(id, card_id(call));
  VK_TRY(done, flashcards_.remove(call.session->user.id, id.value()));
  return Reply{.status = 204, .content_type = {}, .body = {}};
}

// reviewId is echoed from the request body, not made here.
Result<Reply> Handlers::grade_card(const Call& call) {
  VK_TRY(id, card_id(call));
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(input, parse_grade(body.value()));
  VK_TRY(card, flashcards_.grade(call.session->user.id, id.value(), input.value()));
  return json_reply(200, {{"card", card_json(card.value())}, {"reviewId", input->review_id}});
}

// Answers with the card as undo returns it.
Result<Reply> Handlers::undo_card_review(const Call& call) {
  VK_TRY(id, card_id(call));
  VK_TRY(card, flashcards_.undo(call.session->user.id, id.value()));
  return json_reply(200, {{"card", card_json(card.value())}});
}

}  // namespace vk::service

namespace vk::service {

namespace {

// question is an object only when the note is tied to a question, and then view.first_line is read
// without a check, so a NoteView with a question_id must also carry first_line.
json note_json(const NoteView& view) {
  const NoteRecord& note = view.note;
  json question = nullptr;
  if (note.question_id) question = {{"id", *note.question_id}, {"firstLine", *view.first_line}};
  return {{"id", note.id},
          {"questionId", optional_text(note.question_id)},
          {"question", question},
          {"text", note.text},
          {"version", note.version},
          {"createdAt", utc_timestamp(note.created_at)},
          {"updatedAt", utc_timestamp(note.updated_at)}};
}

// A malformed note id gets the unknown note's 404.
Result<std::int64_t> note_path(const Call& call) {
  auto id = path_number(call.segment(0));
  if (!id) return not_found("There is no note with this id.");
  return *id;
}

}  // namespace

// q and questionId are checked together before the store; when the listing has terms, each note
// carries the same terms.
Result<Reply> Handlers::list_notes(const Call& call) {
  VK_TRY(query, check_note_query(call.http.query_value("q"), call.http.query_value("questionId")));
  VK_TRY(listing,
         notes_.list(call.session->user.id, call.segment(0), query->q, query->question_id));
  json notes = json::array();
  for (const NoteView& view : listing->notes) {
    json item = note_json(view);
    if (listing->terms) item["terms"] = *listing->terms;
    notes.push_back(std::move(item));
  }
  return json_reply(200, {{"notes", notes}});
}

// 201 with the new note as notes_.create returns it.
Result<Reply> Handlers::create_note(const Call& call) {
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(input, parse_new_note(body.value()));
  VK_TRY(created,
         notes_.create(call.session->user.id, call.segment(0), input->text, input->question_id));
  return json_reply(201, note_json(created.value()));
}

Result<Reply> Handlers::note(const Call& call) {
  VK_TRY(id, note_path(call));
  VK_TRY(found, notes_.note(call.session->user.id, id.value()));
  return json_reply(200, note_json(found.value()));
}

// The text and version from the body go to notes_.edit together; the reply is the note after the
// edit.
Result<Reply> Handlers::edit_note(const Call& call) {
  VK_TRY(id, note_path(call));
  VK_TRY(body, parse_object(call.http.body));
  VK_TRY(input, parse_note_edit(body.value()));
  VK_TRY(edited, notes_.edit(call.session->user.id, id.value(), input->text, input->version));
  return json_reply(200, note_json(edited.value()));
}

// 204 with empty content type and body, as in logout.
Result<Reply> Handlers::delete_note(const Call& call) {
  VK_TRY(id, note_path(call));
  VK_TRY(removed, notes_.remove(call.session->user.id, id.value()));
  return Reply{.status = 204, .content_type = "", .body = ""};
}

}  // namespace vk::service
