/*
 * Turns the command line into Settings in two stages. declare() registers every option with CLI11,
 * each bound to a text field of Given, and that one declaration serves both the parse and the
 * --help text. apply() then converts and range-checks each option that was actually given, writes
 * only those into Settings and stops at the first mistake with a sentence naming it.
 * parse_command_line() runs both, maps CLI11's exceptions to show_help or an error, and derives
 * the data folder from the environment when --data was absent. offset_file_clock() builds a clock
 * whose offset is reread from a file at most every 100 ms.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>

#include "address.hpp"
#include "database.hpp"

namespace vk::service {

namespace {

// Accepts only a decimal number that fills all of text and lies in [min, max]. "42" passes, while
// "42 ", "+42", "" or an out-of-range value gives nullopt. So does a value too big for Number,
// which from_chars reports as an error.
template <class Number>
std::optional<Number> parse_number(std::string_view text, Number min, Number max) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Splits at the last colon, so the port is whatever follows it. "[::1]:8787" gives host "::1" and
// port 8787, and "localhost:0" gives port 0. "::1:80" is refused because an unbracketed host still
// holds a colon. settings is written only when both parts are valid.
bool parse_listen(std::string_view text, Settings& settings) {
  auto colon = text.rfind(':');
  // No colon, or a colon at the start as in ":8787", leaves no host.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[') {
    // "[]" has size 2 and is refused, so a bracketed host is never empty.
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  auto port = parse_number<int>(text.substr(colon + 1), 0, 65535);
  if (!port) return false;
  settings.host = std::string(host);
  settings.port = *port;
  return true;
}

// "scheme://host[:port]", as a browser sends it in Origin.
bool looks_like_origin(std::string_view text) {
  auto separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return false;
  std::string_view rest = text.substr(separator + 3);
  if (rest.empty() || rest.find('/') != std::string_view::npos) return false;
  // Space, control characters and DEL anywhere in the text are refused.
  for (char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// Only the scheme prefix and the absence of space and control characters are checked; what follows
// the scheme is not parsed.
bool looks_like_url(std::string_view text) {
  if (!(text.starts_with("http://") || text.starts_with("https://"))) return false;
  for (char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// What the command line gave, as text: the checks and conversions after the parse give
// each option's mistakes in words a person can act on.
struct Given {
  // Each option is kept as text so apply() can say which option was wrong. An empty string here
  // cannot be told from an absent option, so apply() asks the parser whether the option appeared.
  std::string listen, data, database, database_connections, public_url, threads;
  std::string login_max_failures, login_window, login_lockout, session_ttl;
  std::string signup_max_per_address, signup_max_overall;
  std::string tests_per_10_minutes, open_tests_per_qbank;
  std::string seconds_per_question;
  std::string clock_offset_file;
  // Repeatable options; every occurrence is kept, in the order the parser delivers them.
  std::vector<std::string> allow_origin, trusted_proxy;
  bool auto_verify = false;
  bool fast_hashes = false;
};

// Printed first by HelpFormatter::make_usage, ahead of the description.
constexpr std::string_view kUsage =
    "Usage: vorn-keldra-service [OPTION]...\n"
    "   or: vorn-keldra-service import-qbank SLUG FILE [--data DIR] [--database CONNINFO]\n";

constexpr const char* kDescription =
    "The Vorn Keldra reference study service: accounts, device-bound sessions, the QBank\n"
    "catalog and each account's library, as JSON over HTTP.";

constexpr const char* kFooter =
    "import-qbank checks the bank FILE (docs/qbank-format.md) and its images, then puts it\n"
    "into the QBank SLUG in one step: questions are updated by id, new ones added, and those\n"
    "the file no longer holds retired; no answer is lost. On any error it prints every\n"
    "problem with its line and field, changes nothing and exits with status 1.\n"
    "\n"
    "Sign-up writes each verification e-mail as a .eml file to DIR/outbox/ and prints its\n"
    "link on standard output. Requests are logged one line each (method, path, status,\n"
    "time) on standard output; SIGINT or SIGTERM stops the service cleanly.";

// The group heading under which --help lists the options meant for tests and benchmarks.
constexpr const char* kForTests = "For tests and benchmarks only";

// The help in the shape of every GNU tool's, which the man page follows: the usage lines
// first, "-h, --help", and each option's value named as its description names it.
class HelpFormatter final : public CLI::Formatter {
 public:
  // Sets the width of the option-name column in the help.
  HelpFormatter() { column_width(26); }
  // CLI11 joins the names with a bare comma; a space is inserted after the first comma, so
  // "-h,--help" prints as "-h, --help".
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    if (auto comma = name.find(','); comma != std::string::npos) name.insert(comma + 1, " ");
    return name;
  }
  // Empty so that the description is not printed twice; make_usage already puts it under the usage
  // lines.
  std::string make_description(const CLI::App* /*app*/) const override { return {}; }
  std::string make_usage(const CLI::App* app, std::string /*name*/) const override {
    return std::string(kUsage) + app->get_description() + "\n";
  }
};

// The one declaration of the command line: the parser reads it and --help prints it.
std::unique_ptr<CLI::App> declare(Given& g) {
  auto app = std::make_unique<CLI::App>(kDescription, "vorn-keldra-service");
  app->formatter(std::make_shared<HelpFormatter>());
  app->footer(kFooter);
  app->set_help_flag("-h,--help", "show this help and exit");
  // As with most tools, an option given twice keeps its last value.
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Every plain option binds to a string and shows value as its placeholder, as in --listen
  // HOST:PORT.
  auto option = [&](const char* name, std::string& target, const char* value,
                    const char* description) {
    return app->add_option(name, target, description)->option_text(value)->type_name(value);
  };
  // TakeAll overrides the TakeLast default set above, so each --allow-origin or --trusted-proxy
  // adds one entry.
  auto repeatable = [&](const char* name, std::vector<std::string>& target, const char* value,
                        const char* description) {
    return app->add_option(name, target, description)
        ->option_text(value)
        ->type_name(value)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  option("--listen", g.listen, "HOST:PORT",
         "address to listen on (default 127.0.0.1:8787; port 0 picks a\n"
         "free port; IPv6 as [::1]:8787)");
  option("--data", g.data, "DIR",
         "folder for the database and the outbox of e-mails (default\n"
         "$XDG_STATE_HOME/vorn-keldra-service, or\n"
         "~/.local/state/vorn-keldra-service)");
  option("--database", g.database, "CONNINFO",
         "keep everything in this PostgreSQL database instead of the\n"
         "SQLite file in DIR: postgres://USER@HOST:PORT/NAME,\n"
         "postgresql://…, or \"host=… dbname=…\" (libpq's forms). Give\n"
         "the password through PGPASSWORD or ~/.pgpass, not here,\n"
         "where every user's ps can read it. Several services may\n"
         "share one database.");
  option("--database-connections", g.database_connections, "N",
         "PostgreSQL connections each service keeps at most (default 8)");
  option("--public-url", g.public_url, "URL",
         "base of the links in e-mails (default http://HOST:PORT)");
  repeatable("--allow-origin", g.allow_origin, "ORIGIN",
             "also accept cross-origin calls from ORIGIN, e.g.\n"
             "http://127.0.0.1:1420; repeatable (vornkeldra://localhost is\n"
             "always accepted)");
  repeatable("--trusted-proxy", g.trusted_proxy, "ADDRESS",
             "a load balancer in front of the service, e.g. 127.0.0.1;\n"
             "repeatable. The client of a request it forwards is the last\n"
             "address of X-Forwarded-For (other clients' is ignored), and its\n"
             "connections count under no per-address limit");
  // disable_flag_override makes CLI11 refuse a value attached to the flag, as in
  // --auto-verify=false, so the flag can only turn the setting on.
  app->add_flag("--auto-verify", g.auto_verify,
                "mark new accounts verified at once, for local trials")
      ->disable_flag_override();
  option("--threads", g.threads, "N",
         "threads that read requests and answer the reads (default\n"
         "4); other requests go to a pool of 16 workers");

  // Listed under the tests group, with the same refusal of an attached value.
  app->add_flag("--fast-hashes", g.fast_hashes,
                "hash passwords with libsodium's lowest argon2id cost instead\n"
                "of 19 MiB and two passes (never for real accounts)")
      ->disable_flag_override()
      ->group(kForTests);
  option("--login-max-failures", g.login_max_failures, "N",
         "failed sign-ins allowed per account and address before that\n"
         "address is locked out, and per account before it is slowed\n"
         "down (default 5; per address across names: 4 times as many)")
      ->group(kForTests);
  option("--login-window", g.login_window, "SECONDS", "period in which they count (default 900)")
      ->group(kForTests);
  option("--login-lockout", g.login_lockout, "SECONDS",
         "how long further attempts are refused (default 900)")
      ->group(kForTests);
  option("--session-ttl", g.session_ttl, "SECONDS",
         "lifetime of a session (default 2592000, 30 days)")
      ->group(kForTests);
  option("--signup-max-per-address", g.signup_max_per_address, "N",
         "sign-ups allowed per client address in an hour (default 20)")
      ->group(kForTests);
  option("--signup-max-overall", g.signup_max_overall, "N",
         "sign-ups allowed from all addresses in 10 minutes (default 1000)")
      ->group(kForTests);
  option("--tests-per-10-minutes", g.tests_per_10_minutes, "N",
         "tests one account may create in 10 minutes (default 60)")
      ->group(kForTests);
  option("--open-tests-per-qbank", g.open_tests_per_qbank, "N",
         "tests of one account in a QBank that may be open (not ended)\n"
         "before it may create no more there (default 20)")
      ->group(kForTests);
#if VK_TEST_BUILD
  // Only in the test build, beside WebDriver automation: a timed block whose time runs out
  // while an end-to-end test watches. Never in a build that real accounts use, and never in
  // the help (an empty group hides it).
  option("--seconds-per-question", g.seconds_per_question, "SECONDS",
         "time per question of a timed block")
      ->group("");
  // The same, for flashcards that come due tomorrow: the service's clock runs ahead by the
  // milliseconds written in the file.
  option("--clock-offset-file", g.clock_offset_file, "PATH",
         "the service clock is the system's plus the milliseconds in this file")
      ->group("");
#endif
  return app;
}

// Turns what was given into settings; the first mistake, in words, or "".
std::string apply(const CLI::App& app, const Given& g, Settings& s) {
  // count() tells whether the option appeared at all. An option given with an empty value is still
  // checked and refused, while an absent one leaves the Settings default untouched.
  auto given = [&](const char* name) { return app.count(name) > 0; };
  if (given("--listen") && !parse_listen(g.listen, s)) {
    return "--listen needs HOST:PORT with a port from 0 to 65535, not '" + g.listen + "'";
  }
  if (given("--data")) {
    // An empty --data is refused here rather than falling back to the default folder later.
    if (g.data.empty()) return "--data needs a folder";
    s.data_dir = std::filesystem::path(g.data);
  }
  if (given("--database")) {
    // The text itself is never repeated back: it may hold a password.
    if (!is_postgres_conninfo(g.database)) {
      return "--database needs a PostgreSQL connection string: postgres://…, postgresql://… "
             "or key=value pairs";
    }
    s.database = g.database;
  }
  if (given("--database-connections")) {
    auto n = parse_number<unsigned>(g.database_connections, 1, 1000);
    if (!n) return "--database-connections needs a number from 1 to 1000";
    s.database_connections = *n;
  }
  if (given("--public-url")) {
    if (!looks_like_url(g.public_url)) return "--public-url needs an http:// or https:// URL";
    std::string url = g.public_url;
    while (url.ends_with('/')) url.pop_back();
    s.public_url = url;
  }
  // The first origin that fails ends apply(), and the origins after it are not stored.
  for (const std::string& origin : g.allow_origin) {
    if (!looks_like_origin(origin)) {
      return "--allow-origin needs an origin such as http://127.0.0.1:1420 (no path)";
    }
    s.allowed_origins.push_back(origin);
  }
  for (const std::string& proxy : g.trusted_proxy) {
    // The form returned by canonical_address is stored, not the text as given.
    auto address = canonical_address(proxy);
    if (!address) return "--trusted-proxy needs an IP address such as 127.0.0.1";
    s.http_limits.trusted_proxies.push_back(*address);
  }
  // Flags only switch settings on; without them the defaults in Settings stay.
  if (g.auto_verify) s.auto_verify = true;
  if (g.fast_hashes) s.hash_params = kFastHashParams;
  if (given("--threads")) {
    auto n = parse_number<unsigned>(g.threads, 1, 1024);
    if (!n) return "--threads needs a number from 1 to 1024";
    s.threads = *n;
  }
  if (given("--login-max-failures")) {
    auto n = parse_number<int>(g.login_max_failures, 1, 1000000);
    if (!n) return "--login-max-failures needs a positive number";
    s.login_limit.max_failures = *n;
    // One number sets both limits. 5 allows 5 failures per account and address and 20 per address
    // across names; the cap of 1000000 keeps the product, 4000000, inside int.
    s.login_limit.address_max_failures = *n * 4;
  }
  const std::pair<const char*, const std::string*> signups[] = {
      {"--signup-max-per-address", &g.signup_max_per_address},
      {"--signup-max-overall", &g.signup_max_overall}};
  // name is compared with signups[1].first as a pointer. Both come from the same array element, so
  // identity picks overall or per_address without comparing text.
  for (const auto& [name, text] : signups) {
    if (!given(name)) continue;
    auto n = parse_number<int>(*text, 1, 1000000000);
    if (!n) return std::string(name) + " needs a positive number";
    (name == signups[1].first ? s.signup_limit.overall : s.signup_limit.per_address) = *n;
  }
  const std::pair<const char*, const std::string*> tests[] = {
      {"--tests-per-10-minutes", &g.tests_per_10_minutes},
      {"--open-tests-per-qbank", &g.open_tests_per_qbank}};
  // Same pointer test as above: the second entry sets open_per_qbank and the first sets
  // per_window.
  for (const auto& [name, text] : tests) {
    if (!given(name)) continue;
    auto n = parse_number<std::int64_t>(*text, 1, 1000000000);
    if (!n) return std::string(name) + " needs a positive number";
    (name == tests[1].first ? s.test_limit.open_per_qbank : s.test_limit.per_window) = *n;
  }
  const std::pair<const char*, const std::string*> durations[] = {
      {"--login-window", &g.login_window},
      {"--login-lockout", &g.login_lockout},
      {"--session-ttl", &g.session_ttl}};
  for (const auto& [name, text] : durations) {
    if (!given(name)) continue;
    // The cap is 100 years, 3153600000 seconds. 100LL keeps that product in 64 bits, since it
    // exceeds a 32-bit int, and times 1000 it stays far inside int64.
    auto seconds = parse_number<std::int64_t>(*text, 1, 100LL * 365 * 86400);
    if (!seconds) return std::string(name) + " needs a positive number of seconds";
    std::int64_t ms = *seconds * 1000;
    // Each name matches exactly one entry by pointer, so exactly one of these three lines assigns.
    if (name == durations[0].first) s.login_limit.window_ms = ms;
    if (name == durations[1].first) s.login_limit.lockout_ms = ms;
    if (name == durations[2].first) s.session_ttl_ms = ms;
  }
#if VK_TEST_BUILD
  if (given("--seconds-per-question")) {
    // 1 to 3600 seconds become 1000 to 3600000 ms.
    auto seconds = parse_number<std::int64_t>(g.seconds_per_question, 1, 3600);
    if (!seconds) return "--seconds-per-question needs a number from 1 to 3600";
    s.time_per_question_ms = *seconds * 1000;
  }
  if (given("--clock-offset-file")) {
    if (g.clock_offset_file.empty()) return "--clock-offset-file needs a file";
    s.clock = offset_file_clock(g.clock_offset_file);
  }
#endif
  // Empty means every given option was applied.
  return {};
}

}  // namespace

// Each call returns the system time plus an offset cached from file. The file is reread once 100
// ms of steady time have passed since the last read, so a test sees a new offset within about that
// delay.
WallClock offset_file_clock(std::filesystem::path file) {
  // The mutex, offset and read time sit behind a shared_ptr, so the returned lambda stays copyable
  // and all copies share one cache and one lock.
  struct Offset {
    std::mutex mutex;
    std::int64_t ms = 0;
    std::optional<std::chrono::steady_clock::time_point> read_at;
  };
  auto offset = std::make_shared<Offset>();
  return [file = std::move(file), offset]() {
    constexpr auto kReadEvery = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(offset->mutex);
    // read_at is empty before the first call, so the first reading always consults the file.
    // steady_clock keeps the 100 ms spacing independent of the offset and of changes to the system
    // time.
    if (!offset->read_at || now - *offset->read_at >= kReadEvery) {
      offset->read_at = now;
      std::ifstream in(file);
      std::string text;
      // getline drops the newline, and the loop below drops a trailing carriage return or spaces,
      // so "86400000\r" reads as one day ahead. A leading space or '+' still makes from_chars
      // fail.
      std::getline(in, text);
      while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
      // Missing, empty or unreadable: no offset.
      offset->ms = parse_number<std::int64_t>(text, std::numeric_limits<std::int64_t>::min() / 4,
                                              std::numeric_limits<std::int64_t>::max() / 4)
                       .value_or(0);
    }
    // The offset was limited to a quarter of the int64 range, leaving room for this addition. A
    // value outside that range, like any text that is not a whole number, counts as 0.
    return system_now_ms() + offset->ms;
  };
}

std::filesystem::path default_data_dir(const EnvLookup& env) {
  constexpr std::string_view kFolder = "vorn-keldra-service";
  // XDG_STATE_HOME is used only when it is set, non-empty and absolute; a relative value such as
  // "state" is passed over in favour of HOME.
  if (auto state = env("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/') {
    return std::filesystem::path(*state) / kFolder;
  }
  // HOME only needs to be non-empty: HOME=/home/u gives /home/u/.local/state/vorn-keldra-service.
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "state" / kFolder;
  }
  // Empty tells both callers that no folder could be derived, and each turns that into an error.
  return {};
}

std::string usage_text() {
  // The options are declared into a Given that is thrown away, so the help text comes from the
  // same declarations the parser uses.
  Given unused;
  return declare(unused)->help();
}

CommandLine parse_command_line(std::span<const std::string_view> args, const EnvLookup& env) {
  CommandLine out;
  Given given;
  // given must outlive the parse and apply(), since the options write into its fields.
  auto app = declare(given);
  // CLI11 reads the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app->parse(reversed);
    out.error = apply(*app, given, out.settings);
  } catch (const CLI::CallForHelp&) {
    out.show_help = true;
  } catch (const CLI::ExtrasError&) {
    auto extras = app->remaining();
    out.error = "unknown option '" + (extras.empty() ? std::string() : extras.front()) + "'";
  } catch (const CLI::ParseError& e) {
    out.error = e.what();
  }
  if (!out.error.empty()) return out;

  if (out.settings.data_dir.empty()) {
    out.settings.data_dir = default_data_dir(env);
    // With --help a missing folder is not an error, so the help still prints when HOME is unset.
    if (out.settings.data_dir.empty() && !out.show_help) {
      out.error = "no data folder: set HOME or XDG_STATE_HOME, or pass --data DIR";
    }
  }
  return out;
}

}  // namespace vk::service
