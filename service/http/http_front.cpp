#include "http_front.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "address.hpp"
#include "content_encoding.hpp"
#include "rate_limit.hpp"
#include "text.hpp"

namespace vk::service {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 1024;
// After a refusal the client may still be sending; what it sends is read and dropped for
// a moment, so that the refusal reaches it instead of being lost to a reset.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::chrono::milliseconds kStopGrace{1200};
// Connections chosen to make room that have not closed yet, at most: sockets beyond the
// cap stay bounded however slowly the I/O threads get round to closing them.
constexpr std::size_t kMaxShedding = 64;
// Freed memory is handed back to the system once the open connections fall to a quarter
// of a peak of at least this many: after a crowd of slow clients has gone, the service
// should not keep the memory they cost.
constexpr std::size_t kTrimAfterPeak = 64;

// How much lower than the I/O threads the workers run. On a crowded machine a quick
// answer made on an I/O thread (a session read, a preflight) would otherwise wait for a
// core behind every slow answer in the workers; with the I/O threads first, those wait
// a moment more instead, and each I/O thread gives its core back within microseconds.
constexpr int kWorkerNiceness = 10;

// Lowers the priority of each of the pool's `threads` threads. On Linux a nice value
// belongs to the thread, not the process.
void run_below_io_threads(asio::thread_pool& pool, unsigned threads) {
#if defined(__linux__)
  auto arrived = std::make_shared<std::latch>(threads);
  for (unsigned i = 0; i < threads; ++i) {
    asio::post(pool, [arrived] {
      const auto self = static_cast<id_t>(::gettid());
      errno = 0;
      const int now = ::getpriority(PRIO_PROCESS, self);
      if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(19, now + kWorkerNiceness));
      // Held until every thread has taken one, so that none takes two.
      arrived->arrive_and_wait();
    });
  }
  arrived->wait();
#else
  (void)pool;
  (void)threads;
#endif
}

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

bool same_name(std::string_view a, std::string_view b) { return same_ascii_name(a, b); }

// The address as text in one spelling, whichever way it was written or accepted.
std::string canonical_address(const asio::ip::address& address) {
  std::string text = address.to_string();
  return vk::service::canonical_address(text).value_or(text);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The last address of the request's X-Forwarded-For lines, or "" when it is not one.
std::string last_forwarded_address(const std::vector<HttpHeader>& headers) {
  std::string_view last;
  for (const auto& [name, value] : headers) {
    if (!same_name(name, "X-Forwarded-For")) continue;
    std::string_view rest = value;
    std::size_t comma = rest.rfind(',');
    last = trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
  }
  beast::error_code ec;
  auto address = asio::ip::make_address(std::string(last), ec);
  return ec ? std::string() : canonical_address(address);
}

// "chunked" alone, on HTTP/1.1, is the one Transfer-Encoding taken. With any other the
// body's length is in doubt (RFC 9112 §6.3), and Beast, finding no final "chunked", would
// read the body as the next request.
bool sound_transfer_encoding(const http::fields& fields, unsigned version) {
  bool present = false;
  std::size_t codings = 0;
  bool last_is_chunked = false;
  for (const auto& field : fields) {
    if (field.name() != http::field::transfer_encoding) continue;
    present = true;
    std::string_view rest = view(field.value());
    for (;;) {
      std::size_t comma = rest.find(',');
      std::string_view coding = trim(rest.substr(0, comma));
      if (!coding.empty()) {
        ++codings;
        last_is_chunked = same_name(coding, "chunked");
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return !present || (version == 11 && codings == 1 && last_is_chunked);
}

// What header or trailer lines cost on the wire, near enough: name, ": ", value, CRLF.
std::size_t field_bytes(const http::fields& fields) {
  std::size_t bytes = 0;
  for (const auto& field : fields) bytes += field.name_string().size() + field.value().size() + 4;
  return bytes;
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace

class Session;

class HttpFront::Impl {
 public:
  Impl(HttpLimits limits, unsigned io_threads, unsigned workers, Callbacks callbacks)
      : limits_(std::move(limits)),
        callbacks_(std::move(callbacks)),
        ios_(make_io_contexts(std::max(1u, io_threads))),
        acceptor_(*ios_.front()),
        workers_(std::max(1u, workers)) {
    for (auto& io : ios_) guards_.emplace_back(io->get_executor());
    run_below_io_threads(workers_, std::max(1u, workers));
  }
  ~Impl() = default;

  Status bind(const std::string& host, int port);
  void run();
  void stop();
  int port() const { return port_; }

  const HttpLimits& limits() const { return limits_; }
  const Callbacks& callbacks() const { return callbacks_; }
  asio::thread_pool& workers() { return workers_; }
  bool stopping() const { return stopping_; }
  // Tells the service's error log, once for each fault.
  void report(const std::string& what) const noexcept;
  // So many connections are open that every new wait gets the pressured deadline.
  bool pressured() const {
    return open_.load(std::memory_order_relaxed) * 100 >=
           limits_.max_connections * limits_.pressure_percent;
  }
  void forget(Session* session, const std::string& group, bool from_proxy);
  // A connection chosen to make room had moved on to being answered: it stays.
  void spare(Session* session);

 private:
  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);
  bool make_room(std::shared_ptr<Session>& victim);

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  // One context per I/O thread, each run by that thread alone: many threads sharing
  // one context spent more time handing events to each other than serving them.
  static std::vector<std::unique_ptr<asio::io_context>> make_io_contexts(unsigned count) {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (unsigned i = 0; i < count; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
    return contexts;
  }

  HttpLimits limits_;
  Callbacks callbacks_;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  // The members below are destroyed in reverse order. Sessions still queued in a context
  // take themselves off this list when the context goes, so it must outlive them all.
  std::mutex sessions_mutex_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  std::unordered_map<std::string, std::size_t> per_group_;
  std::size_t shedding_ = 0;   // chosen to make room, not yet gone
  std::size_t trim_peak_ = 0;  // the most connections open since memory was last trimmed
  std::atomic<std::size_t> open_ = 0;
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<WorkGuard> guards_;
  std::size_t next_io_ = 0;
  tcp::acceptor acceptor_;
  std::optional<asio::steady_timer> retry_accept_;
  // Requests are answered here, off the I/O threads: an answer may wait on a password
  // hash or the database, and no connection should wait with it. Destroyed first, so
  // that no answer is still being made when the contexts go.
  asio::thread_pool workers_;
};

// One connection. Its I/O runs on the one thread of its context and its answer on a
// worker; the session lives as long as an operation or an answer of it is pending.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpFront::Impl& front, std::string remote, std::string group,
          bool from_proxy)
      : stream_(std::move(socket)),
        front_(front),
        remote_(std::move(remote)),
        group_(std::move(group)),
        from_proxy_(from_proxy) {}

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->await_request(); });
  }

  // From the front's stop(): a connection between requests, or still reading one, is
  // closed now; one whose answer is being made closes after it.
  void on_stop() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->state_ == State::idle || self->state_ == State::reading) self->close();
    });
  }

  // Closes the connection to make room for a new one, unless by the time its thread gets
  // to it the connection is being answered.
  void shed() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->sheddable_.load(std::memory_order_relaxed)) return self->close();
      self->front_.spare(self.get());
    });
  }

  // Read by the front, under its lock, when it looks for a connection to shed: whether
  // this one is waiting for (more of) a request rather than being answered, and since
  // when it has had no whole request.
  bool sheddable() const { return sheddable_.load(std::memory_order_relaxed); }
  Clock::rep waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }
  bool shed_chosen = false;  // guarded by the front's lock

  ~Session() { front_.forget(this, group_, from_proxy_); }

 private:
  enum class State { idle, reading, answering, closed };

  const HttpLimits& limits() const { return front_.limits(); }

  // Under pressure the shorter of the two.
  std::chrono::milliseconds deadline(std::chrono::milliseconds usual,
                                     std::chrono::milliseconds pressured) const {
    return front_.pressured() ? std::min(usual, pressured) : usual;
  }

  void await_request() {
    if (front_.stopping()) return close();
    waiting_since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    sheddable_.store(true, std::memory_order_relaxed);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_header_bytes));
    parser_->body_limit(limits().max_body_bytes);
    parser_->on_chunk_header(count_extensions_);
    head_fields_.reset();
    if (buffer_.size() > 0) return read_head();  // a pipelined request is waiting
    state_ = State::idle;
    stream_.expires_after(deadline(limits().idle_timeout, limits().pressured_idle_timeout));
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->close();
                              self->read_head();
                            });
  }

  void read_head() {
    state_ = State::reading;
    stream_.expires_after(deadline(limits().head_deadline, limits().pressured_head_deadline));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                              self->guarded([&] { self->on_head(ec, bytes); });
                            });
  }

  // `bytes`: the head's length on the wire.
  void on_head(beast::error_code ec, std::size_t bytes) {
    if (ec == http::error::header_limit) return refuse(Refusal::head_too_large);
    if (ec == http::error::body_limit) return refuse(Refusal::body_too_large);
    if (ec) return is_protocol_error(ec) ? refuse(Refusal::malformed) : close();
    const auto& head = parser_->get();
    if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) >
        limits().max_header_count) {
      return refuse(Refusal::head_too_large);
    }
    // The parser limits the request line and the header lines each on their own.
    if (bytes > limits().max_header_bytes) return refuse(Refusal::head_too_large);
    if (!sound_transfer_encoding(head, head.version())) return refuse(Refusal::malformed);
    metadata_bytes_ = bytes;
    // The parser adds trailer fields to the head's; they are counted, then dropped.
    if (parser_->chunked()) head_fields_.emplace(head);
    if (parser_->is_done()) return answer();
    if (same_name(view(head[http::field::expect]), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(limits().write_deadline);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->guarded([&] { self->read_body(); });
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(deadline(limits().body_deadline, limits().pressured_body_deadline));
    parser_->eager(true);
    parse_body();
  }

  // Beast's own read would buffer a chunk-size line or a trailer section however long it
  // grew. Here the bytes waiting unparsed are held to the head's limit, and whatever the
  // parser throws ends this connection alone.
  void parse_body() {
    beast::error_code ec;
    try {
      while (buffer_.size() > 0 && !parser_->is_done()) {
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::need_more) {
          ec = {};
          break;
        }
        if (ec || used == 0) break;
      }
    } catch (const std::length_error&) {  // a field longer than the parser can hold
      return fail(Refusal::head_too_large, std::current_exception());
    } catch (...) {
      return fail(Refusal::malformed, std::current_exception());
    }
    if (ec || parser_->is_done()) return on_body(ec);
    // What is left is the start of a chunk-size line or of the trailer section.
    const std::size_t cap = limits().max_header_bytes;
    if (buffer_.size() >= cap) return refuse(Refusal::head_too_large);
    stream_.async_read_some(buffer_.prepare(cap - buffer_.size()),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->close();
                              self->guarded([&] { self->parse_body(); });
                            });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(Refusal::body_too_large);
    if (ec == http::error::header_limit) return refuse(Refusal::head_too_large);
    if (ec) return is_protocol_error(ec) ? refuse(Refusal::malformed) : close();
    if (head_fields_) {
      // The trailer section counts with the head; its fields are not the head's, and
      // merged in they would pass for headers no proxy in front has seen.
      http::fields& fields = parser_->get();
      const std::size_t lines =
          static_cast<std::size_t>(std::distance(fields.begin(), fields.end()));
      metadata_bytes_ += field_bytes(fields) - field_bytes(*head_fields_);
      if (lines > limits().max_header_count || metadata_bytes_ > limits().max_header_bytes) {
        return refuse(Refusal::head_too_large);
      }
      fields = std::move(*head_fields_);
      head_fields_.reset();
    }
    answer();
  }

  // Runs one step of this connection's work: whatever it throws ends this connection alone.
  template <class Step>
  void guarded(Step&& step) noexcept {
    try {
      step();
    } catch (...) {
      fail(Refusal::internal, std::current_exception());
    }
  }

  // Answers `why` while the connection still can be answered, tells the fault once, and
  // closes. Should the answer itself throw, the connection is closed without one.
  void fail(Refusal why, const std::exception_ptr& error) noexcept {
    try {
      if (!failed_) {
        failed_ = true;
        front_.report("a request from " + remote_ + " was dropped: " + describe(error));
        return refuse(why);
      }
    } catch (...) {
    }
    close();
  }

  static bool is_protocol_error(beast::error_code ec) {
    return ec.category() == beast::error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
  }

  void answer() {
    state_ = State::answering;
    sheddable_.store(false, std::memory_order_relaxed);
    stream_.expires_never();
    http::request<http::string_body> message = parser_->release();
    parser_.reset();

    HttpRequest request;
    request.method = std::string(view(message.method_string()));
    std::string_view target = view(message.target());
    std::size_t question = target.find('?');
    request.target_path = std::string(target.substr(0, question));
    request.path = percent_decode(request.target_path, false);
    if (question != std::string_view::npos)
      request.query = std::string(target.substr(question + 1));
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(view(field.name_string())),
                                   std::string(view(field.value())));
    }
    request.remote_address = remote_;
    if (from_proxy_) {
      if (std::string client = last_forwarded_address(request.headers); !client.empty()) {
        request.remote_address = std::move(client);
      }
    }
    head_only_ = request.method == "HEAD";
    keep_alive_ = message.keep_alive();

    DecodedBody decoded = decode_body(view(message[http::field::content_encoding]),
                                      std::move(message.body()), limits().max_body_bytes);
    if (decoded.failure) {
      switch (*decoded.failure) {
        case DecodeFailure::too_large:
          return refuse(Refusal::body_too_large, std::string(request.header("Origin")));
        case DecodeFailure::unknown_encoding:
          return refuse(Refusal::unknown_encoding, std::string(request.header("Origin")));
        case DecodeFailure::damaged:
          return refuse(Refusal::malformed, std::string(request.header("Origin")));
      }
    }
    request.body = std::move(decoded.bytes);
    // Quick answers are made right here: a hop to a worker and back would cost more than
    // the answer itself. Anything else may hash a password, read at length or wait for
    // the disk, so it goes to a worker and no connection waits.
    const HttpFront::Callbacks& callbacks = front_.callbacks();
    const bool quick =
        callbacks.on_io_thread
            ? callbacks.on_io_thread(request)
            : request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS";
    if (quick) {
      send(front_.callbacks().answer(request));
      return;
    }
    asio::post(front_.workers(),
               [self = shared_from_this(), request = std::move(request)]() mutable {
                 // An exception must not leave a worker: it would end the process.
                 HttpResponse response;
                 std::exception_ptr error;
                 try {
                   response = self->front_.callbacks().answer(request);
                 } catch (...) {
                   error = std::current_exception();
                 }
                 asio::post(self->stream_.get_executor(),
                            [self, response = std::move(response), error]() mutable {
                              if (error) return self->fail(Refusal::internal, error);
                              self->guarded([&] { self->send(std::move(response)); });
                            });
               });
  }

  void refuse(Refusal why, std::optional<std::string> known_origin = std::nullopt) {
    // The rest of the request may still be on the wire: this connection cannot carry
    // another one.
    keep_alive_ = false;
    head_only_ = false;
    state_ = State::answering;
    sheddable_.store(false, std::memory_order_relaxed);
    std::string origin = known_origin ? *known_origin
                         : parser_    ? std::string(view(parser_->get()[http::field::origin]))
                                      : std::string();
    parser_.reset();
    HttpResponse response = front_.callbacks().refuse(why, origin);
    response.close = true;
    send(std::move(response), /*then_linger=*/true);
  }

  // The body is written from where it lies, never copied: a shared one is held by
  // reference until the write ends, so a slow reader costs this connection only its head.
  void send(HttpResponse response, bool then_linger = false) {
    std::shared_ptr<const std::string> body =
        response.shared_body ? std::move(response.shared_body)
                             : std::make_shared<const std::string>(std::move(response.body));
    auto message = std::make_shared<http::response<http::span_body<const char>>>();
    message->version(11);
    message->result(static_cast<unsigned>(response.status));
    for (auto& [name, value] : response.headers) message->insert(name, value);
    message->body() = {body->data(), body->size()};
    message->prepare_payload();
    if (head_only_) {
      message->body() = {};
      message->content_length(body->size());
    }
    bool keep = keep_alive_ && !response.close && !front_.stopping();
    message->keep_alive(keep);
    stream_.expires_after(limits().write_deadline);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message, body, keep, then_linger](
                          beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (then_linger) return self->linger();
                        if (!keep) return self->close();
                        self->await_request();
                      });
  }

  void linger() {
    sheddable_.store(true, std::memory_order_relaxed);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    linger_until_ = Clock::now() + kLingerTime;
    drain();
  }

  void drain() {
    if (lingered_ >= kLingerBytes || Clock::now() >= linger_until_) return close();
    stream_.expires_at(linger_until_);
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->lingered_ += n;
                              self->drain();
                            });
  }

  void close() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  HttpFront::Impl& front_;
  std::string remote_;
  std::string group_;  // what the per-address limit counts this connection under
  bool from_proxy_ = false;
  beast::flat_buffer buffer_;
  // The head, the chunk extensions and the trailer section of the request being read
  // count together against the head's limit.
  std::size_t metadata_bytes_ = 0;
  std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> count_extensions_ =
      [this](std::uint64_t, beast::string_view extensions, beast::error_code& ec) {
        metadata_bytes_ += extensions.size();
        if (metadata_bytes_ > limits().max_header_bytes) ec = http::error::header_limit;
      };
  std::optional<http::fields> head_fields_;  // of a chunked request, as they were before trailers
  bool failed_ = false;
  // Declared after what it refers to, so that it goes first.
  std::optional<http::request_parser<http::string_body>> parser_;
  State state_ = State::idle;
  bool keep_alive_ = true;
  bool head_only_ = false;
  Clock::time_point linger_until_{};
  std::size_t lingered_ = 0;
  std::array<char, 4096> scratch_{};
  std::atomic<bool> sheddable_ = true;
  std::atomic<Clock::rep> waiting_since_ = Clock::now().time_since_epoch().count();
};

Status HttpFront::Impl::bind(const std::string& host, int port) {
  auto fail = [&](const std::string& why) {
    return startup_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
  };
  beast::error_code ec;
  tcp::resolver resolver(*ios_.front());
  auto found = resolver.resolve(host, std::to_string(port),
                                tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return fail(ec ? ec.message() : "no such address");
  tcp::endpoint endpoint = found.begin()->endpoint();
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return fail(ec.message());
  // SO_REUSEADDR only: a restart may bind while old connections linger in TIME_WAIT,
  // but a second instance must fail to bind instead of silently sharing the port.
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) return fail(ec.message() + " (is the address in use?)");
  acceptor_.listen(kListenBacklog, ec);
  if (ec) return fail(ec.message());
  port_ = acceptor_.local_endpoint().port();
  accept();
  return Done{};
}

void HttpFront::Impl::accept() {
  asio::io_context& io = *ios_[next_io_++ % ios_.size()];
  acceptor_.async_accept(
      io, [this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void HttpFront::Impl::on_accept(beast::error_code ec, tcp::socket socket) {
  if (stopping_ || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors, most likely: try again shortly rather than spin.
    retry_accept_.emplace(*ios_.front(), std::chrono::milliseconds(50));
    retry_accept_->async_wait([this](beast::error_code) { accept(); });
    return;
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::string remote;
  auto endpoint = socket.remote_endpoint(ignored);
  if (!ignored) remote = canonical_address(endpoint.address());
  const bool from_proxy =
      !remote.empty() && std::find(limits_.trusted_proxies.begin(), limits_.trusted_proxies.end(),
                                   remote) != limits_.trusted_proxies.end();
  std::string group = client_group(remote);
  std::shared_ptr<Session> session;
  std::shared_ptr<Session> victim;
  {
    std::lock_guard lock(sessions_mutex_);
    // A balancer's connections carry many clients: they count under no address.
    bool admitted = from_proxy;
    std::size_t* from_group = nullptr;
    if (!from_proxy) {
      from_group = &per_group_[group];
      admitted = *from_group < limits_.max_connections_per_address;
    }
    if (admitted && sessions_.size() - shedding_ >= limits_.max_connections) {
      admitted = limits_.shed_when_full && make_room(victim);
    }
    if (admitted) {
      if (from_group != nullptr) ++*from_group;
      session =
          std::make_shared<Session>(std::move(socket), *this, std::move(remote), group, from_proxy);
      sessions_.emplace(session.get(), session);
      open_.store(sessions_.size(), std::memory_order_relaxed);
      trim_peak_ = std::max(trim_peak_, sessions_.size());
    } else if (from_group != nullptr && *from_group == 0) {
      per_group_.erase(group);
    }
  }
  // A refused socket is closed as it goes out of scope.
  if (victim) victim->shed();
  if (session) session->start();
  accept();
}

// Chooses the connection to close for a new one: of those waiting for a request or still
// reading one, the one that has gone longest without a whole request. Trickling a head or
// sitting idle is then what loses a place, while a client that has just connected, or is
// being answered, keeps it; and a crowd of slow connections cannot keep others out.
bool HttpFront::Impl::make_room(std::shared_ptr<Session>& victim) {
  if (shedding_ >= kMaxShedding) return false;
  Session* oldest = nullptr;
  std::weak_ptr<Session>* oldest_weak = nullptr;
  for (auto& [raw, weak] : sessions_) {
    // The pointer stays valid while the lock is held: a session leaving this list waits
    // for the lock in its destructor, before any of its members is gone.
    if (raw->shed_chosen || !raw->sheddable()) continue;
    if (oldest == nullptr || raw->waiting_since() < oldest->waiting_since()) {
      oldest = raw;
      oldest_weak = &weak;
    }
  }
  if (oldest == nullptr) return false;
  oldest->shed_chosen = true;
  ++shedding_;
  victim = oldest_weak->lock();  // null when it is already on its way out
  return true;
}

void HttpFront::Impl::spare(Session* session) {
  std::lock_guard lock(sessions_mutex_);
  if (!session->shed_chosen) return;
  session->shed_chosen = false;
  --shedding_;
}

void HttpFront::Impl::forget(Session* session, const std::string& group, bool from_proxy) {
  bool trim = false;
  {
    std::lock_guard lock(sessions_mutex_);
    sessions_.erase(session);
    open_.store(sessions_.size(), std::memory_order_relaxed);
    if (session->shed_chosen) --shedding_;
    if (trim_peak_ >= kTrimAfterPeak && sessions_.size() * 4 <= trim_peak_) {
      trim = true;
      trim_peak_ = sessions_.size();
    }
    // A balancer's connections are counted under no group.
    if (!from_proxy) {
      auto found = per_group_.find(group);
      if (found != per_group_.end() && --found->second == 0) per_group_.erase(found);
    }
  }
#if defined(__GLIBC__)
  if (trim) malloc_trim(0);
#else
  (void)trim;
#endif
}

void HttpFront::Impl::report(const std::string& what) const noexcept {
  try {
    if (callbacks_.fault) callbacks_.fault(what);
  } catch (...) {
  }
}

void HttpFront::Impl::run() {
  // The last line of defence: a handler that throws despite the sessions' own guards costs
  // its connection, not the I/O thread and with it the process.
  auto serve = [this](asio::io_context& io) {
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        report("an I/O thread caught: " + describe(std::current_exception()));
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < ios_.size(); ++i) {
    helpers.emplace_back([&serve, io = ios_[i].get()] { serve(*io); });
  }
  serve(*ios_.front());
  for (auto& helper : helpers) helper.join();
  workers_.join();  // answers still being made finish; their replies go nowhere
}

void HttpFront::Impl::stop() {
  if (stopping_.exchange(true)) return;
  asio::post(*ios_.front(), [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    if (retry_accept_) retry_accept_->cancel();
  });
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(sessions_mutex_);
    for (auto& [raw, weak] : sessions_) {
      if (auto session = weak.lock()) live.push_back(std::move(session));
    }
  }
  for (auto& session : live) session->on_stop();
  live.clear();
  // Answers in progress get a moment to go out; after that the loop ends regardless.
  auto until = Clock::now() + kStopGrace;
  while (Clock::now() < until) {
    {
      std::lock_guard lock(sessions_mutex_);
      if (sessions_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& guard : guards_) guard.reset();
  for (auto& io : ios_) io->stop();
}

Result<std::unique_ptr<HttpFront>> HttpFront::bind(const std::string& host, int port,
                                                   HttpLimits limits, unsigned io_threads,
                                                   unsigned workers, Callbacks callbacks) {
  auto impl = std::make_unique<Impl>(std::move(limits), io_threads, workers, std::move(callbacks));
  auto bound = impl->bind(host, port);
  if (!bound) return std::move(bound).take_error();
  return std::make_unique<HttpFront>(std::move(impl));
}

HttpFront::HttpFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpFront::~HttpFront() = default;
int HttpFront::port() const { return impl_->port(); }
void HttpFront::run() { impl_->run(); }
void HttpFront::stop() { impl_->stop(); }

}  // namespace vk::service
