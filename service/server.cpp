#include "server.hpp"

#include <httplib.h>
#include <sodium.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "cors.hpp"
#include "handlers.hpp"
#include "mailer.hpp"
#include "passwords.hpp"
#include "router.hpp"
#include "store.hpp"

namespace vk::service {

namespace {

constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr std::size_t kKeepAliveRequests = 10000;
constexpr int kListenBacklog = 1024;
constexpr time_t kKeepAliveSeconds = 5;

using Clock = std::chrono::steady_clock;

// When the request on this thread began; each request is served by one pool thread
// from its first header to its last byte out.
thread_local std::optional<Clock::time_point> request_started;

std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

void send_error(httplib::Response& res, const ApiError& error) {
  res.status = error.status;
  if (error.retry_after_seconds > 0) {
    res.set_header("Retry-After", std::to_string(error.retry_after_seconds));
  }
  res.set_content(error_body(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void send_reply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  if (reply.body.empty() && reply.content_type.empty()) return;
  res.set_content(reply.body, reply.content_type.c_str());
}

// Texts for the statuses the HTTP library itself answers (malformed requests, the body
// limit, long URIs), so that every error has the same JSON shape.
ApiError library_error(int status) {
  switch (status) {
    case 413:
      return ApiError{.status = 413,
                      .code = "PAYLOAD_TOO_LARGE",
                      .message = "The request body is too large (at most 64 KiB)."};
    case 414:
      return ApiError{
          .status = 414, .code = "URI_TOO_LONG", .message = "The request address is too long."};
    case 404:
      return not_found("There is no endpoint at this path.");
    case 400:
      return ApiError{
          .status = 400, .code = "BAD_REQUEST", .message = "The request could not be understood."};
    default:
      if (status >= 500) return internal_error();
      return ApiError{.status = status, .code = "BAD_REQUEST", .message = "The request failed."};
  }
}

ApiError wrong_method(const RouteMatch& route, std::string_view method) {
  return ApiError{.status = 405,
                  .code = "METHOD_NOT_ALLOWED",
                  .message = "This endpoint does not accept " + std::string(method) + "; use " +
                             std::string(route.method) + "."};
}

// The library listens with a backlog of 5, so a burst of new connections (a browser
// opening several at once, a load test opening dozens) overflows the accept queue and
// the dropped SYNs are retried only a second later. Listening again on the bound socket
// raises the backlog in place.
class Listener : public httplib::Server {
 public:
  bool widen_backlog() {
    socket_t sock = svr_sock_;
    return sock != INVALID_SOCKET && ::listen(sock, kListenBacklog) == 0;
  }
};

}  // namespace

struct Server::Impl {
  Settings settings;
  Log& out;
  Log& err;
  std::unique_ptr<Store> store;
  std::unique_ptr<Outbox> outbox;
  std::unique_ptr<PasswordHasher> hasher;
  std::unique_ptr<Handlers> handlers;
  CorsPolicy cors;
  Listener http;
  int port = 0;
  // The library's stop() does nothing until its accept loop has begun, so a stop that
  // comes early must be remembered and repeated.
  std::mutex run_mutex;
  bool stop_requested = false;
  bool run_called = false;
  std::atomic<bool> run_finished = false;

  Impl(const Settings& s, Log& o, Log& e)
      : settings(s), out(o), err(e), cors(settings.allowed_origins) {}

  void configure_http() {
    const unsigned threads = settings.threads;
    // The library takes ownership of the queue it is handed and deletes it itself.
    http.new_task_queue = [threads] {
      return std::make_unique<httplib::ThreadPool>(threads).release();
    };
    http.set_keep_alive_max_count(kKeepAliveRequests);
    http.set_keep_alive_timeout(kKeepAliveSeconds);
    http.set_tcp_nodelay(true);
    // SO_REUSEADDR only: a restart may bind while old connections linger in TIME_WAIT,
    // but a second instance must fail to bind instead of silently sharing the port,
    // which the library's default (SO_REUSEPORT) would allow.
    http.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }

  void install_routes() {
    http.set_payload_max_length(kMaxBodyBytes);
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      request_started = Clock::now();
      // A request without Content-Length or Transfer-Encoding has no body (RFC 9112), but
      // the library would wait for one until its read timeout; answer it right away.
      if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding") &&
          (req.method == "POST" || req.method == "PATCH" || req.method == "PUT" ||
           req.method == "DELETE")) {
        on_request(req, "", res);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      on_request(req, "", res);
    };
    // Bodies are read here rather than by the library, whose own limit covers only a
    // declared Content-Length: chunked and compressed bodies would otherwise grow
    // without bound.
    auto dispatch_with_body = [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& read) {
      std::string body;
      bool too_large = false;
      bool complete = read([&](const char* data, std::size_t size) {
        if (body.size() + size > kMaxBodyBytes) {
          too_large = true;
          return false;
        }
        body.append(data, size);
        return true;
      });
      if (!complete) {
        // The rest of the body is still on the wire: this connection cannot carry
        // another request.
        res.set_header("Connection", "close");
        send_error(res, library_error(too_large || res.status == 413 ? 413 : 400));
        return;
      }
      on_request(req, body, res);
    };
    // One catch-all per method: the routes live in match_route, which can tell an
    // unknown path (404) from a wrong method (405).
    const std::string any = ".*";
    http.Get(any, dispatch);
    http.Options(any, dispatch);
    http.Post(any, dispatch_with_body);
    http.Patch(any, dispatch_with_body);
    http.Put(any, dispatch_with_body);
    http.Delete(any, dispatch_with_body);
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
          on_library_error(req, res);
          return httplib::Server::HandlerResponse::Handled;
        }));
    http.set_exception_handler([this](const httplib::Request&, httplib::Response& res,
                                      std::exception_ptr failure) { on_exception(res, failure); });
    http.set_post_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { on_response(req, res); });
    http.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { on_logged(req, res); });
  }

  void on_request(const httplib::Request& req, std::string_view body, httplib::Response& res) {
    RouteMatch route = match_route(req.method, req.path);
    if (route.kind == RouteMatch::Kind::unknown_path) {
      send_error(res, not_found("There is no endpoint at this path."));
      return;
    }
    if (req.method == "OPTIONS") {
      res.status = 204;
      for (auto& [name, value] : cors.preflight_headers(req.get_header_value("Origin"))) {
        res.set_header(name, value);
      }
      return;
    }
    if (route.kind == RouteMatch::Kind::wrong_method) {
      res.set_header("Allow", std::string(route.method));
      send_error(res, wrong_method(route, req.method));
      return;
    }

    std::string authorization = req.get_header_value("Authorization");
    std::string token =
        route.endpoint == Endpoint::verify_email ? req.get_param_value("token") : "";
    ApiRequest request{.body = body,
                       .authorization = authorization,
                       .client_address = req.remote_addr,
                       .path_id = route.id,
                       .query_token = token};
    Result<Reply> outcome = call(route.endpoint, request);
    if (outcome) {
      send_reply(res, outcome.value());
    } else {
      send_error(res, outcome.error());
    }
  }

  Result<Reply> call(Endpoint endpoint, const ApiRequest& request) {
    Handlers& h = *handlers;
    switch (endpoint) {
      case Endpoint::signup:
        return h.signup(request);
      case Endpoint::login:
        return h.login(request);
      case Endpoint::session:
        return h.session(request);
      case Endpoint::logout:
        return h.logout(request);
      case Endpoint::verify_email:
        return h.verify_email(request);
      case Endpoint::update_me:
        return h.update_me(request);
      case Endpoint::downloads:
        return h.downloads(request);
      case Endpoint::add_qbank:
        return h.add_qbank(request);
      case Endpoint::catalog_qbanks:
        return h.catalog_qbanks(request);
      case Endpoint::catalog_books:
        return h.catalog_books(request);
      case Endpoint::catalog_videos:
        return h.catalog_videos(request);
    }
    return internal_error();
  }

  void on_library_error(const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;  // our own error, already in shape
    // The library has no handlers for TRACE and CONNECT and refuses them as malformed;
    // on a known path they are simply the wrong method.
    if (res.status == 400 && (req.method == "TRACE" || req.method == "CONNECT")) {
      RouteMatch route = match_route(req.method, req.path);
      if (route.kind == RouteMatch::Kind::wrong_method) {
        res.set_header("Allow", std::string(route.method));
        send_error(res, wrong_method(route, req.method));
        return;
      }
      if (route.kind == RouteMatch::Kind::unknown_path) {
        send_error(res, not_found("There is no endpoint at this path."));
        return;
      }
    }
    send_error(res, library_error(res.status));
  }

  void on_exception(httplib::Response& res, std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      err.line(std::string("internal error: ") + e.what());
    } catch (...) {
      err.line("internal error");
    }
    send_error(res, internal_error());
  }

  void on_response(const httplib::Request& req, httplib::Response& res) {
    for (auto& [name, value] : cors.response_headers(req.get_header_value("Origin"))) {
      if (!res.has_header(name.c_str())) res.set_header(name, value);
    }
    res.set_header("Vary", "Origin");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  }

  // Method, path (never the query, which may hold a token), status and time taken.
  void on_logged(const httplib::Request& req, const httplib::Response& res) {
    using namespace std::chrono;
    std::array<char, 32> took{};
    if (request_started) {
      double ms = duration<double, std::milli>(Clock::now() - *request_started).count();
      std::snprintf(took.data(), took.size(), "%.1f ms", ms);
    } else {
      std::snprintf(took.data(), took.size(), "- ms");
    }
    request_started.reset();
    auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    out.line(utc_timestamp(wall) + " " + loggable_path(req.method) + " " + loggable_path(req.path) +
             " " + std::to_string(res.status) + " " + took.data());
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::create(const Settings& settings, Log& out, Log& err) {
  if (sodium_init() < 0) {
    return ApiError{.status = 500, .code = "STARTUP", .message = "libsodium could not start"};
  }
  auto impl = std::make_unique<Impl>(settings, out, err);
  auto startup_error = [](std::string message) {
    return ApiError{.status = 500, .code = "STARTUP", .message = std::move(message)};
  };

  impl->configure_http();
  if (settings.bench_minimal) {
    impl->http.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
  } else {
    std::error_code ec;
    std::filesystem::create_directories(settings.data_dir, ec);
    if (ec)
      return startup_error("cannot create " + settings.data_dir.string() + ": " + ec.message());
    // Hashes, tokens and e-mails live here: keep other users out.
    std::filesystem::permissions(settings.data_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);

    Log* errors = &err;
    auto store = Store::open(
        settings.data_dir / "service.sqlite3",
        [errors](std::string_view line) { errors->line("database: " + std::string(line)); });
    if (!store) {
      return startup_error("cannot open the database in " + settings.data_dir.string() +
                           " (see the messages above)");
    }
    impl->store = std::move(store).value();
    impl->outbox = std::make_unique<Outbox>(settings.data_dir / "outbox");
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    impl->hasher = std::make_unique<PasswordHasher>(settings.hash_params, cores);
    impl->install_routes();
  }

  impl->port = settings.port == 0
                   ? impl->http.bind_to_any_port(settings.host)
                   : (impl->http.bind_to_port(settings.host, settings.port) ? settings.port : -1);
  if (impl->port > 0 && !impl->http.widen_backlog()) {
    err.line("warning: could not raise the listen backlog");
  }
  if (impl->port <= 0) {
    return startup_error("cannot listen on " + host_for_url(settings.host) + ":" +
                         std::to_string(settings.port) + " (is the address in use?)");
  }
  if (!settings.bench_minimal) {
    std::string public_url = settings.public_url.empty() ? "http://" + host_for_url(settings.host) +
                                                               ":" + std::to_string(impl->port)
                                                         : settings.public_url;
    impl->handlers = std::make_unique<Handlers>(*impl->store, *impl->outbox, *impl->hasher,
                                                impl->settings, public_url, out);
  }
  return std::make_unique<Server>(std::move(impl));
}

int Server::port() const { return impl_->port; }

std::string Server::base_url() const {
  return "http://" + host_for_url(impl_->settings.host) + ":" + std::to_string(impl_->port);
}

bool Server::run() {
  {
    std::lock_guard lock(impl_->run_mutex);
    if (impl_->stop_requested) return true;
    impl_->run_called = true;
  }
  bool served = impl_->http.listen_after_bind();
  impl_->run_finished = true;
  return served;
}

void Server::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->run_mutex);
    impl_->stop_requested = true;
    if (!impl_->run_called) return;
  }
  while (!impl_->run_finished) {
    if (impl_->http.is_running()) {
      impl_->http.stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vk::service
