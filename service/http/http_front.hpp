#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_error.hpp"
#include "http_message.hpp"

namespace vk::service {

// What one connection may cost before it is cut off. Every wait has a deadline, so a
// client that trickles or stalls holds a little memory and no thread.
struct HttpLimits {
  // A kept-alive connection on which no new request has begun.
  std::chrono::milliseconds idle_timeout{5000};
  // From the first byte of a request to the end of its head.
  std::chrono::milliseconds head_deadline{10000};
  // The whole body, once the head is in.
  std::chrono::milliseconds body_deadline{15000};
  // The whole answer, for clients that stop reading.
  std::chrono::milliseconds write_deadline{15000};
  // What a request may carry besides its body: the head, and for a chunked body its chunk
  // extensions and trailer section too. None of it may slip past these by coming late.
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_header_count = 100;      // header and trailer lines together
  std::size_t max_body_bytes = 64 * 1024;  // after any Content-Encoding is undone
  std::size_t max_connections = 4096;
  // From one client address (an IPv6 /64): one source cannot take every connection.
  // Connections beyond it are closed as soon as they are accepted.
  std::size_t max_connections_per_address = 256;
  // Under pressure: once this share of max_connections is open, every wait that begins
  // gets the shorter deadline below, so that a crowd of slow clients turns over quickly.
  std::size_t pressure_percent = 75;
  std::chrono::milliseconds pressured_idle_timeout{1000};
  std::chrono::milliseconds pressured_head_deadline{2500};
  std::chrono::milliseconds pressured_body_deadline{5000};
  // At max_connections a new connection is not refused while some open one has made no
  // progress: the one that has gone longest without a whole request (idle, or still in
  // its head or body) is closed to make room. Connections being answered are never shed.
  bool shed_when_full = true;
  // Load balancers in front of the service, by address. Their connections carry many
  // clients, so they count under no per-address limit, and the client of a request they
  // forward is the last address of its X-Forwarded-For: the one the balancer appended.
  // Anyone else's X-Forwarded-For is ignored, since a client can write what it likes there.
  std::vector<std::string> trusted_proxies = {};
};

// Why the front answered a request itself, before any handler saw it.
enum class Refusal {
  malformed,         // 400
  body_too_large,    // 413
  unknown_encoding,  // 415
  head_too_large,    // 431: too many header bytes or header lines
  internal,          // 500: making the answer failed (an exception left a handler or the front)
};

// The HTTP/1.1 listener. `io_threads` threads each serve their share of the connections
// with event-driven I/O and answer the quick requests themselves; other requests are
// answered by a pool of `workers`, so that a password hash, a long read or a wait for the
// disk holds up no connection. Requests on one connection, pipelined or not, are answered in
// order. Range requests are answered whole.
class HttpFront {
 public:
  struct Callbacks {
    std::function<HttpResponse(HttpRequest&)> answer;
    // Whether `answer` may run on the I/O thread that read the request; asked once per
    // request, on that thread, so it must be quick itself. Unset: GET, HEAD and OPTIONS
    // are answered there.
    std::function<bool(const HttpRequest&)> on_io_thread;
    // `origin`: the request's Origin header, when it was read before the refusal.
    std::function<HttpResponse(Refusal, std::string_view origin)> refuse;
    // Told once for each connection that an exception ended, with what was thrown.
    std::function<void(std::string_view what)> fault;
  };

  // Binds `host`:`port` (0: any free port).
  static Result<std::unique_ptr<HttpFront>> bind(const std::string& host, int port,
                                                 HttpLimits limits, unsigned io_threads,
                                                 unsigned workers, Callbacks callbacks);

  class Impl;
  explicit HttpFront(std::unique_ptr<Impl> impl);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  int port() const;
  // Serves (this thread is one of the I/O threads) until stop().
  void run();
  // From any thread, also before run(): stops accepting, closes idle connections, lets
  // answers in progress go out, and makes run() return within about two seconds.
  void stop();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vk::service
