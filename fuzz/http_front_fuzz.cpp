// libFuzzer target: raw bytes through the service's HTTP front over a real socket, cut
// into pieces that arrive one by one, so that every state of reading a head, a body, a
// chunk line or a trailer section meets the end of what has arrived so far.
//
// An input's first byte chooses where the rest is cut; the rest is what the client sends.
// After the last piece the client closes its sending side and reads everything that comes
// back. Besides memory errors and undefined behaviour it checks what must hold for any
// bytes at all: the process lives on, the connection is closed in time, every answer is
// whole HTTP/1.1 with a status the front gives, no request reaches an answer past the
// front's limits, and a 500 comes only from a handler that threw.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "http_front.hpp"

namespace {

using namespace std::chrono_literals;
using vk::service::HttpFront;
using vk::service::HttpLimits;
using vk::service::HttpRequest;
using vk::service::HttpResponse;
using vk::service::Refusal;

void check(bool condition, std::string_view what) {
  if (!condition) {
    std::fprintf(stderr, "http front fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

// Small limits, so that short inputs reach them.
HttpLimits fuzz_limits() {
  HttpLimits limits;
  limits.idle_timeout = 2s;
  limits.head_deadline = 2s;
  limits.body_deadline = 2s;
  limits.write_deadline = 2s;
  limits.max_header_bytes = 1024;
  limits.max_header_count = 16;
  limits.max_body_bytes = 1024;
  return limits;
}

std::atomic<int> handler_throws = 0;

HttpResponse answer(HttpRequest& request) {
  const HttpLimits limits = fuzz_limits();
  check(request.body.size() <= limits.max_body_bytes, "a body past the limit was answered");
  check(request.headers.size() <= limits.max_header_count,
        "a head past the line limit was answered");
  std::size_t head_bytes = 0;
  for (const auto& [name, value] : request.headers) head_bytes += name.size() + value.size();
  check(head_bytes <= limits.max_header_bytes, "a head past the byte limit was answered");
  // Handlers that fail: the front must answer 500 and carry on.
  if (request.path == "/throw") {
    ++handler_throws;
    throw std::runtime_error("a handler failed");
  }
  if (request.path == "/throw-int") {
    ++handler_throws;
    throw 7;
  }
  // No body: an answer to HEAD is then whole HTTP to a reader that cannot tell it was HEAD.
  return HttpResponse{.status = 200, .headers = {}, .body = "", .close = false};
}

HttpResponse refuse(Refusal why, std::string_view) {
  int status = 400;
  switch (why) {
    case Refusal::malformed:
      status = 400;
      break;
    case Refusal::body_too_large:
      status = 413;
      break;
    case Refusal::unknown_encoding:
      status = 415;
      break;
    case Refusal::head_too_large:
      status = 431;
      break;
    case Refusal::internal:
      status = 500;
      break;
  }
  return HttpResponse{.status = status, .headers = {}, .body = "refused", .close = true};
}

struct Fixture {
  std::unique_ptr<HttpFront> front;
  std::thread runner;

  Fixture() {
    HttpFront::Callbacks callbacks{
        .answer = answer, .on_io_thread = {}, .refuse = refuse, .fault = [](std::string_view) {}};
    auto bound = HttpFront::bind("127.0.0.1", 0, fuzz_limits(), 1, 1, std::move(callbacks));
    check(static_cast<bool>(bound), "the front did not start");
    front = std::move(bound).value();
    runner = std::thread([this] { front->run(); });
  }
  ~Fixture() {
    front->stop();
    runner.join();
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    check(fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0,
          "cannot connect to the front");
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False once the front has stopped taking what is sent (it refused and closed).
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void end_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the front closes; false if it has not within `limit`.
  bool read_until_closed(std::string& raw, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
      if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;  // closed, or reset after a refusal
      raw.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

// Every answer whole, in a row, each with a status the front gives; the number of 500s.
int check_answers(std::string_view raw) {
  namespace http = boost::beast::http;
  int internal = 0;
  while (!raw.empty()) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(raw.data(), raw.size()), ec);
    check(!ec && parser.is_done(), "an answer that is not whole HTTP");
    check(parser.get().version() == 11, "an answer that is not HTTP/1.1");
    const unsigned status = parser.get().result_int();
    check(status == 100 || status == 200 || status == 400 || status == 413 || status == 415 ||
              status == 431 || status == 500,
          "a status the front does not give");
    if (status == 500) ++internal;
    raw.remove_prefix(used);
  }
  return internal;
}

// A small generator, seeded by the input's first byte: where the rest is cut.
struct Cuts {
  std::uint32_t state;
  std::size_t next(std::size_t left) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Mostly short pieces, now and then a long one.
    std::size_t piece = (state & 7) == 0 ? left : 1 + (state >> 8) % 24;
    return std::min(piece, left);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fixture& f = fixture();
  Cuts cuts{0x9e3779b9u ^ (static_cast<std::uint32_t>(data[0]) * 0x01010101u)};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  const int throws_before = handler_throws;
  std::string raw;
  {
    Client client(f.front->port());
    int pieces = 0;
    while (!rest.empty()) {
      std::size_t n = cuts.next(rest.size());
      if (!client.send(rest.substr(0, n))) break;
      rest.remove_prefix(n);
      // A moment for the front to read this piece before the next one comes.
      if (++pieces < 16) std::this_thread::sleep_for(50us);
    }
    client.end_sending();
    // Every deadline of the front is 2 s; a connection left open well past them is a hang.
    check(client.read_until_closed(raw, 10s), "the connection was left open");
  }
  const int internal = check_answers(raw);
  check(internal <= handler_throws - throws_before, "a 500 without a handler that threw");
  return 0;
}
