/*
 * Builds and runs the HTTP service. Server::create initialises libsodium, prepares the data
 * folder, opens the store, imports the sample QBanks, sets up the outbox and hasher, and binds the
 * HTTP front. Only then does it build the account, library, study, article, flashcard and note
 * services and the handlers over them. The front calls back into Impl: on_io_thread decides where
 * a request runs and answer routes it, checks the session and turns the handler's Result into
 * JSON. refuse answers requests rejected before routing, and every response gets CORS and common
 * headers and one log line.
 */
#include "server.hpp"

#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "accounts.hpp"
#include "articles.hpp"
#include "card_store.hpp"
#include "cors.hpp"
#include "data_folder.hpp"
#include "flashcards.hpp"
#include "handlers.hpp"
#include "http_front.hpp"
#include "library.hpp"
#include "mailer.hpp"
#include "note_store.hpp"
#include "notes.hpp"
#include "passwords.hpp"
#include "qbank_content.hpp"
#include "router.hpp"
#include "store.hpp"
#include "study.hpp"
#include "tokens.hpp"

namespace vk::service {

namespace {

using Clock = std::chrono::steady_clock;

std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

void send_error(HttpResponse& res, const ApiError& error) {
  res.status = http_status(error);
  // Retry-After is sent only for a positive wait.
  if (error.retry_after_seconds > 0) {
    res.headers.emplace_back("Retry-After", std::to_string(error.retry_after_seconds));
  }
  res.headers.emplace_back("Content-Type", "application/json");
  // dump(-1) gives compact JSON. error_handler_t::replace substitutes U+FFFD for invalid UTF-8
  // instead of throwing, so a bad byte in a message cannot turn an error reply into an exception.
  res.body = error_body(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_reply(HttpResponse& res, Reply&& reply) {
  res.status = reply.status;
  // With neither kind of body and no content type, only the status is set, as for a 204, and no
  // Content-Type is sent.
  if (reply.body.empty() && !reply.shared_body && reply.content_type.empty()) return;
  res.headers.emplace_back("Content-Type", reply.content_type);
  if (!reply.cache_control.empty()) res.headers.emplace_back("Cache-Control", reply.cache_control);
  res.body = std::move(reply.body);
  res.shared_body = std::move(reply.shared_body);
}

// The requests the HTTP front refuses before any endpoint sees them, in the same JSON
// shape as every other error.
ApiError refusal_error(Refusal why, std::size_t max_body_bytes) {
  switch (why) {
    case Refusal::body_too_large:
      // The limit is shown in whole KiB by integer division: 1048576 bytes gives "1024 KiB".
      return ApiError{.code = ErrorCode::payload_too_large,
                      .message = "The request body is too large (at most " +
                                 std::to_string(max_body_bytes / 1024) + " KiB)."};
    case Refusal::head_too_large:
      return ApiError{.code = ErrorCode::headers_too_large};
    case Refusal::unknown_encoding:
      return ApiError{.code = ErrorCode::unsupported_encoding};
    case Refusal::internal:
      return internal_error();
    // Malformed falls out of the switch to the plain 400 below.
    case Refusal::malformed:
      break;
  }
  return ApiError{.code = ErrorCode::bad_request};
}

ApiError wrong_method(const RouteMatch& route, std::string_view method) {
  return ApiError{.code = ErrorCode::method_not_allowed,
                  .message = "This endpoint does not accept " + std::string(method) + "; use " +
                             route.allow + "."};
}

}  // namespace

// Members are destroyed in reverse order. http goes first, before the handlers, services and store
// its callbacks reach. store, declared before every service holding a reference to it, goes last.
struct Server::Impl {
  Settings settings;
  Log& out;
  Log& err;
  std::unique_ptr<Store> store;
  std::unique_ptr<Outbox> outbox;
  std::unique_ptr<PasswordHasher> hasher;
  std::unique_ptr<Accounts> accounts;
  std::unique_ptr<Library> library;
  std::unique_ptr<Study> study;
  std::unique_ptr<Articles> articles;
  std::unique_ptr<CardStore> cards;
  std::unique_ptr<Flashcards> flashcards;
  std::unique_ptr<NoteStore> note_store;
  std::unique_ptr<Notes> notes;
  std::vector<std::string> imported_samples;
  std::unique_ptr<Handlers> handlers;
  CorsPolicy cors;
  std::unique_ptr<HttpFront> http;

  // cors is built from the member settings, which is declared earlier and so already constructed.
  Impl(const Settings& s, Log& o, Log& e)
      : settings(s), out(o), err(e), cors(settings.allowed_origins) {}

  // The callbacks capture this; because http is a member, the front does not outlive the Impl they
  // point to.
  HttpFront::Callbacks callbacks() {
    return {
        .answer = [this](HttpRequest& req) { return answer(req); },
        .on_io_thread = [this](const HttpRequest& req) { return on_io_thread(req); },
        .refuse = [this](Refusal why, std::string_view origin) { return refuse(why, origin); },
        .fault =
            [this](std::string_view what) { err.line("internal error: " + std::string(what)); }};
  }

  // The endpoint table says where each endpoint runs; what no endpoint answers (a
  // preflight, an unknown path, a wrong method) needs no store and is answered at once.
  bool on_io_thread(const HttpRequest& req) const {
    if (req.method == "OPTIONS") return true;
    RouteMatch route = match_route(req.method, req.target_path);
    if (route.kind != RouteMatch::Kind::found) return true;
    // A found endpoint marked for the I/O thread runs there only with SQLite; with --database
    // every found endpoint goes to the worker pool.
    return route.endpoint->runs_on == RunsOn::io_thread && settings.database.empty();
  }

  HttpResponse answer(const HttpRequest& req) {
    const Clock::time_point started = Clock::now();
    HttpResponse res;
    // Any exception from routing or a handler becomes a fresh 500 reply, dropping headers already
    // added; on_response still adds the CORS and common headers to it.
    try {
      on_request(req, res);
    } catch (const std::exception& e) {
      err.line(std::string("internal error: ") + e.what());
      res = HttpResponse{};
      send_error(res, internal_error());
    }
    on_response(req, res);
    log_request(req.method, req.path, res.status, started);
    return res;
  }

  // Refusals carry the CORS headers too: without them the page would see only a
  // network failure instead of the message.
  HttpResponse refuse(Refusal why, std::string_view origin) {
    HttpResponse res;
    send_error(res, refusal_error(why, settings.http_limits.max_body_bytes));
    // The origin arrives separately because the request was not parsed. The log line shows "-" for
    // method and path and a time of about zero.
    for (auto& header : cors.response_headers(origin)) res.headers.push_back(std::move(header));
    add_common_headers(res);
    log_request("-", "-", res.status, Clock::now());
    return res;
  }

  void on_request(const HttpRequest& req, HttpResponse& res) {
    RouteMatch route = match_route(req.method, req.target_path);
    // Unknown paths get a 404 before OPTIONS is considered, so a preflight to a path that does not
    // exist receives no preflight headers.
    if (route.kind == RouteMatch::Kind::unknown_path) {
      send_error(res, not_found("There is no endpoint at this path."));
      return;
    }
    // OPTIONS on any known path is treated as a preflight: 204 with the preflight headers,
    // whatever method it asks about.
    if (req.method == "OPTIONS") {
      res.status = 204;
      for (auto& header : cors.preflight_headers(req.header("Origin"))) {
        res.headers.push_back(std::move(header));
      }
      return;
    }
    if (route.kind == RouteMatch::Kind::wrong_method) {
      // Allow lists the methods the path accepts, matching the error message.
      res.headers.emplace_back("Allow", route.allow);
      send_error(res, wrong_method(route, req.method));
      return;
    }

    const Endpoint& endpoint = *route.endpoint;
    std::optional<SessionLookup> session;
    // Only endpoints marked needs_session read the bearer token. An authentication failure is sent
    // as that error before any handler runs.
    if (endpoint.needs_session) {
      auto found = accounts->authenticate(bearer_token(req.header("Authorization")));
      if (!found) {
        send_error(res, found.error());
        return;
      }
      session = std::move(found).value();
    }
    // The endpoint table holds a pointer to a Handlers member function. session is passed as a
    // pointer that is null for endpoints without a session, and it and req stay alive for the
    // whole call.
    Result<Reply> outcome = ((*handlers).*endpoint.handler)(
        Call{.http = req, .segments = route.segments, .session = session ? &*session : nullptr});
    if (outcome) {
      send_reply(res, std::move(outcome).value());
    } else {
      send_error(res, outcome.error());
    }
  }

  void on_response(const HttpRequest& req, HttpResponse& res) {
    // A CORS header is added only when the handler did not already set one of the same name.
    for (auto& [name, value] : cors.response_headers(req.header("Origin"))) {
      bool present = false;
      for (const auto& header : res.headers) present = present || header.first == name;
      if (!present) res.headers.emplace_back(name, value);
    }
    add_common_headers(res);
  }

  static void add_common_headers(HttpResponse& res) {
    // Vary: Origin goes on every response, because the CORS headers depend on the Origin.
    res.headers.emplace_back("Vary", "Origin");
    bool cacheable = false;
    // A reply that set its own Cache-Control keeps it; every other response gets no-store.
    for (const auto& header : res.headers) cacheable = cacheable || header.first == "Cache-Control";
    if (!cacheable) res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
    res.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'");
  }

  // Method, path (never the query, which may hold a token), status and time taken.
  void log_request(std::string_view method, std::string_view path, int status,
                   Clock::time_point started) {
    using namespace std::chrono;
    std::array<char, 32> took{};
    double ms = duration<double, std::milli>(Clock::now() - started).count();
    // 12.345 ms of steady time prints as "12.3 ms".
    std::snprintf(took.data(), took.size(), "%.1f ms", ms);
    // Wall time in milliseconds since the epoch for the timestamp; the duration above uses the
    // steady clock instead.
    auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    out.line(utc_timestamp(wall) + " " + loggable_path(method) + " " + loggable_path(path) + " " +
             std::to_string(status) + " " + took.data());
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The destructor stops the front before Impl and its members are destroyed.
Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::create(const Settings& settings, Log& out, Log& err) {
  // sodium_init returns 1 when already initialised, which is not a failure; only a negative result
  // is.
  if (sodium_init() < 0) {
    return startup_error("libsodium could not start");
  }
  auto impl = std::make_unique<Impl>(settings, out, err);

  VK_TRY(folder, prepare_data_folder(settings.data_dir));
  // The sink captures a pointer to err, so err must outlive the store.
  Log* errors = &err;
  auto store = open_store(settings, [errors](std::string_view line) {
    errors->line("database: " + std::string(line));
  });
  if (!store) return startup_error(store.error().message);
  impl->store = std::move(store).value();
  // Sample QBanks are imported before the front is bound, so they are already stored when the
  // first request can arrive.
  auto samples = QbankContent(*impl->store, settings.clock).import_samples(sample_qbanks());
  if (!samples) {
    return startup_error(samples.error().message.empty() ? "the sample QBanks could not be stored"
                                                         : samples.error().message);
  }
  impl->imported_samples = std::move(samples).value();
  impl->outbox = std::make_unique<Outbox>(settings.data_dir / "outbox");
  impl->outbox->remove_partial_files();
  // hardware_concurrency may return 0 when it cannot tell; at least 1 is passed.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  impl->hasher = std::make_unique<PasswordHasher>(settings.hash_params, cores);

  auto front = HttpFront::bind(settings.host, settings.port, settings.http_limits, settings.threads,
                               settings.workers, impl->callbacks());
  if (!front) return std::move(front).take_error();
  impl->http = std::move(front).value();

  std::string public_url =
      settings.public_url.empty()
          ? "http://" + host_for_url(settings.host) + ":" + std::to_string(impl->http->port())
          : settings.public_url;
  AccountSettings account_settings{.auto_verify = settings.auto_verify,
                                   .login_limit = settings.login_limit,
                                   .signup_limit = settings.signup_limit,
                                   .session_ttl_ms = settings.session_ttl_ms,
                                   .verification_ttl_ms = settings.verification_ttl_ms,
                                   .clock = settings.clock};
  // Accounts holds references to the store, outbox and hasher, which were all created above and
  // outlive it by member order.
  impl->accounts = std::make_unique<Accounts>(*impl->store, *impl->outbox, *impl->hasher,
                                              std::move(account_settings), public_url, out, err);
  impl->library = std::make_unique<Library>(*impl->store, settings.clock);
  impl->study = std::make_unique<Study>(*impl->store, settings.clock, settings.test_limit,
                                        settings.time_per_question_ms);
  impl->articles = std::make_unique<Articles>(*impl->store);
  impl->cards = std::make_unique<CardStore>(impl->store->database());
  impl->flashcards = std::make_unique<Flashcards>(*impl->store, *impl->cards, settings.clock);
  impl->note_store = std::make_unique<NoteStore>(impl->store->database());
  impl->notes = std::make_unique<Notes>(*impl->store, *impl->note_store, settings.clock);
  impl->handlers = std::make_unique<Handlers>(*impl->accounts, *impl->library, *impl->study,
                                              *impl->articles, *impl->flashcards, *impl->notes);
  return std::make_unique<Server>(std::move(impl));
}

StoreResult<std::unique_ptr<Store>> open_store(const Settings& settings, DatabaseErrorSink sink) {
  if (!settings.database.empty()) {
    // PostgreSQL gets the --database-connections cap, whatever the thread counts.
    return Store::open_postgres(settings.database, settings.database_connections, std::move(sink));
  }
  // A connection for every thread that may answer at once: an I/O thread must never
  // wait for one that a worker's long read holds.
  return Store::open(settings.data_dir / "service.sqlite3", std::move(sink),
                     std::size_t{settings.threads} + settings.workers);
}

int Server::port() const { return impl_->http->port(); }

// Uses the bound port, so with port 0 it shows the real one; --public-url plays no part here.
std::string Server::base_url() const {
  return "http://" + host_for_url(impl_->settings.host) + ":" + std::to_string(port());
}

const std::vector<std::string>& Server::imported_samples() const { return impl_->imported_samples; }

HttpResponse Server::answer(HttpRequest& request) { return impl_->answer(request); }

// main runs this on its own thread; it returns once the front's run returns.
bool Server::run() {
  impl_->http->run();
  return true;
}

// main calls this and then destroys the server, whose destructor calls it a second time.
void Server::stop() {
  if (impl_ && impl_->http) impl_->http->stop();
}

}  // namespace vk::service
