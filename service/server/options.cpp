#include "options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "address.hpp"
#include "database.hpp"

namespace vk::service {

namespace {

template <class Number>
std::optional<Number> parse_number(std::string_view text, Number min, Number max) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

bool parse_listen(std::string_view text, Settings& settings) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[') {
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
  for (char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

bool looks_like_url(std::string_view text) {
  if (!(text.starts_with("http://") || text.starts_with("https://"))) return false;
  for (char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path default_data_dir(const EnvLookup& env) {
  constexpr std::string_view kFolder = "vorn-keldra-service";
  if (auto state = env("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/') {
    return std::filesystem::path(*state) / kFolder;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "state" / kFolder;
  }
  return {};
}

std::string usage_text() {
  return R"(Usage: vorn-keldra-service [OPTION]...
   or: vorn-keldra-service import-qbank SLUG FILE [--data DIR] [--database CONNINFO]
The Vorn Keldra reference study service: accounts, device-bound sessions, the QBank
catalog and each account's library, as JSON over HTTP.

Options:
  --listen HOST:PORT      address to listen on (default 127.0.0.1:8787; port 0 picks a
                          free port; IPv6 as [::1]:8787)
  --data DIR              folder for the database and the outbox of e-mails (default
                          $XDG_STATE_HOME/vorn-keldra-service, or
                          ~/.local/state/vorn-keldra-service)
  --database CONNINFO     keep everything in this PostgreSQL database instead of the
                          SQLite file in DIR: postgres://USER@HOST:PORT/NAME,
                          postgresql://…, or "host=… dbname=…" (libpq's forms). Give
                          the password through PGPASSWORD or ~/.pgpass, not here,
                          where every user's ps can read it. Several services may
                          share one database.
  --database-connections N
                          PostgreSQL connections each service keeps at most (default 8)
  --public-url URL        base of the links in e-mails (default http://HOST:PORT)
  --allow-origin ORIGIN   also accept cross-origin calls from ORIGIN, e.g.
                          http://127.0.0.1:1420; repeatable (vornkeldra://localhost is
                          always accepted)
  --trusted-proxy ADDRESS a load balancer in front of the service, e.g. 127.0.0.1;
                          repeatable. The client of a request it forwards is the last
                          address of X-Forwarded-For (other clients' is ignored), and its
                          connections count under no per-address limit
  --auto-verify           mark new accounts verified at once, for local trials
  --threads N             threads that read requests and answer the reads (default
                          4); other requests go to a pool of 16 workers
  -h, --help              show this help and exit

import-qbank checks the bank FILE (docs/qbank-format.md) and its images, then puts it
into the QBank SLUG in one step: questions are updated by id, new ones added, and those
the file no longer holds retired; no answer is lost. On any error it prints every
problem with its line and field, changes nothing and exits with status 1.

Sign-up writes each verification e-mail as a .eml file to DIR/outbox/ and prints its
link on standard output. Requests are logged one line each (method, path, status,
time) on standard output; SIGINT or SIGTERM stops the service cleanly.

For tests and benchmarks only:
  --fast-hashes           hash passwords with libsodium's lowest argon2id cost instead
                          of 19 MiB and two passes (never for real accounts)
  --login-max-failures N  failed sign-ins allowed per account and address before that
                          address is locked out, and per account before it is slowed
                          down (default 5; per address across names: 4 times as many)
  --login-window SECONDS  period in which they count (default 900)
  --login-lockout SECONDS how long further attempts are refused (default 900)
  --session-ttl SECONDS   lifetime of a session (default 2592000, 30 days)
  --signup-max-per-address N
                          sign-ups allowed per client address in an hour (default 20)
  --signup-max-overall N  sign-ups allowed from all addresses in 10 minutes (default 1000)
  --tests-per-10-minutes N
                          tests one account may create in 10 minutes (default 60)
  --open-tests-per-qbank N
                          tests of one account in a QBank that may be open (not ended)
                          before it may create no more there (default 20)
)";
}

CommandLine parse_command_line(std::span<const std::string_view> args, const EnvLookup& env) {
  CommandLine out;
  Settings& s = out.settings;
  bool data_given = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view inline_value;
    bool has_inline_value = false;
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline_value = true;
      }
    }
    auto fail = [&](std::string message) {
      out.error = std::move(message);
      return out;
    };
    // The value of an option that takes one, from "--opt=value" or the next argument.
    std::optional<std::string_view> value;
    auto take_value = [&]() -> bool {
      if (has_inline_value) {
        value = inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return false;
      }
      return true;
    };
    auto flag = [&](bool& target) {
      target = true;
      return !has_inline_value;
    };

    if (arg == "-h" || arg == "--help") {
      out.show_help = true;
    } else if (arg == "--auto-verify") {
      if (!flag(s.auto_verify)) return fail("--auto-verify takes no value");
    } else if (arg == "--fast-hashes") {
      bool fast = false;
      if (!flag(fast)) return fail("--fast-hashes takes no value");
      s.hash_params = kFastHashParams;
    } else if (arg == "--listen") {
      if (!take_value()) return fail("--listen needs HOST:PORT");
      if (!parse_listen(*value, s)) {
        return fail("--listen needs HOST:PORT with a port from 0 to 65535, not '" +
                    std::string(*value) + "'");
      }
    } else if (arg == "--data") {
      if (!take_value() || value->empty()) return fail("--data needs a folder");
      s.data_dir = std::filesystem::path(std::string(*value));
      data_given = true;
    } else if (arg == "--database") {
      // The text itself is never repeated back: it may hold a password.
      if (!take_value() || !is_postgres_conninfo(*value)) {
        return fail(
            "--database needs a PostgreSQL connection string: postgres://…, postgresql://… "
            "or key=value pairs");
      }
      s.database = std::string(*value);
    } else if (arg == "--database-connections") {
      std::optional<unsigned> n;
      if (take_value()) n = parse_number<unsigned>(*value, 1, 1000);
      if (!n) return fail("--database-connections needs a number from 1 to 1000");
      s.database_connections = *n;
    } else if (arg == "--public-url") {
      if (!take_value() || !looks_like_url(*value)) {
        return fail("--public-url needs an http:// or https:// URL");
      }
      std::string url(*value);
      while (url.ends_with('/')) url.pop_back();
      s.public_url = url;
    } else if (arg == "--allow-origin") {
      if (!take_value() || !looks_like_origin(*value)) {
        return fail("--allow-origin needs an origin such as http://127.0.0.1:1420 (no path)");
      }
      s.allowed_origins.emplace_back(*value);
    } else if (arg == "--trusted-proxy") {
      std::optional<std::string> address;
      if (take_value()) address = canonical_address(*value);
      if (!address) return fail("--trusted-proxy needs an IP address such as 127.0.0.1");
      s.http_limits.trusted_proxies.push_back(*address);
    } else if (arg == "--threads") {
      std::optional<unsigned> n;
      if (take_value()) n = parse_number<unsigned>(*value, 1, 1024);
      if (!n) return fail("--threads needs a number from 1 to 1024");
      s.threads = *n;
    } else if (arg == "--login-max-failures") {
      std::optional<int> n;
      if (take_value()) n = parse_number<int>(*value, 1, 1000000);
      if (!n) return fail("--login-max-failures needs a positive number");
      s.login_limit.max_failures = *n;
      s.login_limit.address_max_failures = *n * 4;
    } else if (arg == "--signup-max-per-address" || arg == "--signup-max-overall") {
      std::optional<int> n;
      if (take_value()) n = parse_number<int>(*value, 1, 1000000000);
      if (!n) return fail(std::string(arg) + " needs a positive number");
      (arg == "--signup-max-overall" ? s.signup_limit.overall : s.signup_limit.per_address) = *n;
    } else if (arg == "--tests-per-10-minutes" || arg == "--open-tests-per-qbank") {
      std::optional<std::int64_t> n;
      if (take_value()) n = parse_number<std::int64_t>(*value, 1, 1000000000);
      if (!n) return fail(std::string(arg) + " needs a positive number");
      (arg == "--open-tests-per-qbank" ? s.test_limit.open_per_qbank : s.test_limit.per_window) =
          *n;
    } else if (arg == "--login-window" || arg == "--login-lockout" || arg == "--session-ttl") {
      std::optional<std::int64_t> seconds;
      if (take_value()) seconds = parse_number<std::int64_t>(*value, 1, 100LL * 365 * 86400);
      if (!seconds) return fail(std::string(arg) + " needs a positive number of seconds");
      std::int64_t ms = *seconds * 1000;
      if (arg == "--login-window") s.login_limit.window_ms = ms;
      if (arg == "--login-lockout") s.login_limit.lockout_ms = ms;
      if (arg == "--session-ttl") s.session_ttl_ms = ms;
    } else {
      return fail("unknown option '" + std::string(args[i]) + "'");
    }
  }

  if (!data_given) {
    s.data_dir = default_data_dir(env);
    if (s.data_dir.empty() && !out.show_help) {
      out.error = "no data folder: set HOME or XDG_STATE_HOME, or pass --data DIR";
    }
  }
  return out;
}

}  // namespace vk::service
