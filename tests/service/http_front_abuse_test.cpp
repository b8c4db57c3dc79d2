// Requests built to stop or bloat the service: trailers and chunk extensions without end,
// framing that leaves the body's length in doubt, handlers that throw. Each is refused
// or answered on its own connection, and the next client is served as ever.
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "http_front.hpp"
#include "service_fixture.hpp"
#include "wire.hpp"

namespace vk::service::testing {
namespace {

using namespace std::chrono_literals;

// What one connection yielded: every byte read back, whether the service closed it, and how many
// bytes of the repeated block the sender got through before a send failed or the total was
// reached.
struct Outcome {
  std::string raw;           // what came back
  bool closed = false;       // the service closed the connection
  std::size_t accepted = 0;  // bytes of `block` the service took in

  // The status code is the three characters after "HTTP/1.1 ", which is 9 bytes long. For
  // "HTTP/1.1 431 ..." this gives 431. Fewer than 12 bytes read back, such as a close with no
  // answer, gives 0.
  int status() const { return raw.size() >= 12 ? std::stoi(raw.substr(9, 3)) : 0; }
  // Counts the status lines in the raw reply. Each search starts one byte past the last hit, so
  // two pipelined answers on one connection count as 2.
  std::size_t answers() const {
    std::size_t n = 0;
    for (auto at = raw.find("HTTP/1.1 "); at != std::string::npos;
         at = raw.find("HTTP/1.1 ", at + 1)) {
      ++n;
    }
    return n;
  }
};

// Sends `head`, then `block` over and over until `total` bytes of it are sent or the
// service stops taking them, then `tail`; meanwhile reads what comes back.
Outcome send_stream(int port, const std::string& head, const std::string& block = "",
                    std::size_t total = 0, const std::string& tail = "") {
  // The sender writes on its own thread while this one reads until the service closes. An answer
  // sent in the middle of the stream is therefore seen even though the sender is still pushing
  // bytes.
  Wire connection(port);
  Outcome outcome;
  std::atomic<std::size_t> sent = 0;
  std::thread sender([&] {
    if (!connection.send(head)) return;
    while (sent < total && connection.send(block)) sent += block.size();
    if (sent >= total) connection.send(tail);
  });
  outcome.raw = connection.read_until_closed(30s, &outcome.closed);
  // Shut before the join, while the sender may still be writing to this connection.
  connection.shut();
  sender.join();
  outcome.accepted = sent;
  return outcome;
}

std::string code_of(const Outcome& outcome) {
  // Parses whatever follows the first blank line, without throwing on bad JSON. A body that is not
  // a JSON object gives an empty code.
  auto body = json::parse(outcome.raw.substr(outcome.raw.find("\r\n\r\n") + 4), nullptr, false);
  return body.is_object() ? body.value("code", "") : "";
}

// POST to an endpoint behind a session: without one, a request that reaches the endpoint
// is answered 401, one the front refuses gets the front's own status.
const std::string kChunkedHead =
    "POST /api/downloads/qbanks/1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// Two I/O threads and two workers. The short idle timeout closes a connection left open after its
// answer, so read_until_closed returns soon instead of after 30 s.
class HttpFrontAbuseTest : public ServiceTest {
 protected:
  void SetUp() override {
    settings_.threads = 2;
    settings_.workers = 2;
    // Answered connections that stay open end soon after.
    settings_.http_limits.idle_timeout = 300ms;
    start();
  }

  // A fresh GET to a path that needs a session. A 401 shows the service still reads and answers
  // new clients.
  int quick_status() { return testing::quick_status(service_->port(), "/api/catalog/books", 5s); }
};

TEST_F(HttpFrontAbuseTest, LongTrailersAre431AndTheServiceGoesOn) {
  // One chunk holding "{}", then the last chunk. The trailer follows it, and an empty line ends
  // the message.
  const std::string body = "2\r\n{}\r\n0\r\n";
  struct Case {
    std::string what;
    std::string trailer;
  };
  const Case cases[] = {
      {"a 65,534-byte trailer value", "X-T: " + std::string(65534, 'a') + "\r\n"},
      {"a 70,000-byte trailer name", std::string(70000, 'n') + ": v\r\n"},
      {"a trailer value just past the head's limit",
       "X-T: " + std::string(16 * 1024, 'a') + "\r\n"},
  };
  for (const Case& c : cases) {
    // Once in one piece, once sent in pieces of 1,000 bytes.
    for (bool in_pieces : {false, true}) {
      // In pieces, the trailer's first 1,000 bytes are repeated, with the total rounded down to
      // whole thousands, and the tail is the leftover prefix plus the final CRLF. For the
      // 65,534-byte value the trailer is 65,541 bytes, so 65 blocks make 65,000 bytes and the tail
      // is 541 bytes plus CRLF. The length matches the trailer, but the bytes differ from it.
      Outcome outcome =
          in_pieces ? send_stream(service_->port(), kChunkedHead + body, c.trailer.substr(0, 1000),
                                  c.trailer.size() - c.trailer.size() % 1000,
                                  c.trailer.substr(0, c.trailer.size() % 1000) + "\r\n")
                    : send_stream(service_->port(), kChunkedHead + body + c.trailer + "\r\n");
      EXPECT_EQ(outcome.status(), 431) << c.what << (in_pieces ? ", in pieces" : "");
      EXPECT_EQ(code_of(outcome), "HEADERS_TOO_LARGE") << c.what;
      // A single 431 and a closed connection: nothing of the request is read as a further request.
      EXPECT_EQ(outcome.answers(), 1u) << c.what;
      EXPECT_TRUE(outcome.closed) << c.what;
      ASSERT_EQ(quick_status(), 401) << "after " << c.what;
    }
  }
}

// Trailers and chunk extensions count against the same limit as the head. A 10 KiB header with a 5
// KiB trailer passes, but with a 10 KiB trailer it is refused, so the joint limit lies between
// those sums. The 150 trailer lines are under 2 KB yet are refused, so lines are limited as well
// as bytes.
TEST_F(HttpFrontAbuseTest, TrailersAndChunkExtensionsCountWithTheHead) {
  auto chunked = [](const std::string& extra_head, const std::string& chunks,
                    const std::string& trailers) {
    std::string_view head = kChunkedHead;
    // Dropping the head's empty line lets extra header lines follow the Transfer-Encoding line.
    head.remove_suffix(2);  // the empty line
    return std::string(head) + extra_head + "\r\n" + chunks + "0\r\n" + trailers + "\r\n";
  };
  std::string many_trailer_lines;
  for (int i = 0; i < 150; ++i)
    many_trailer_lines.append("T").append(std::to_string(i)).append(": 1\r\n");
  std::string many_extensions;
  // Each chunk carries ";name=" plus 20 bytes, 26 bytes of extension in all, and a one-byte body
  // "a". Over 1,000 chunks that is 26,000 bytes.
  for (int i = 0; i < 1000; ++i) many_extensions += "1;name=" + std::string(20, 'e') + "\r\na\r\n";
  std::string some_extensions;
  for (int i = 0; i < 10; ++i) some_extensions += "1;name=value;quoted=\"a b\"\r\na\r\n";
  const std::string big_header = "X-Big: " + std::string(10 * 1024, 'h') + "\r\n";
  const std::string big_trailer = "X-Big: " + std::string(10 * 1024, 't') + "\r\n";
  struct Case {
    std::string what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"150 short trailer lines", chunked("", "2\r\n{}\r\n", many_trailer_lines), 431},
      {"a 10 KiB header and a 10 KiB trailer", chunked(big_header, "2\r\n{}\r\n", big_trailer),
       431},
      {"20 KiB of extensions over 1,000 chunks", chunked("", many_extensions, ""), 431},
      {"an extension on the last chunk",
       kChunkedHead + "2\r\n{}\r\n0;" + std::string(17 * 1024, 'e') + "\r\n\r\n", 431},
      {"a 10 KiB header, a 5 KiB trailer",
       chunked(big_header, "2\r\n{}\r\n", "X-T: " + std::string(5 * 1024, 't') + "\r\n"), 401},
      {"a few extensions and trailers", chunked("", some_extensions, "X-A: 1\r\nX-B: 2\r\n"), 401},
      // A trailer's field is not the head's: were it merged, the body would be refused 415.
      {"a trailer naming an unknown encoding",
       chunked("", "2\r\n{}\r\n", "Content-Encoding: x-unknown\r\n"), 401},
  };
  for (const Case& c : cases) {
    Answer answer = exchange(c.request);
    EXPECT_EQ(answer.status, c.status) << c.what;
    // 431 comes with HEADERS_TOO_LARGE. Every accepted request reaches the endpoint and gets
    // UNAUTHORIZED, since none has a session.
    EXPECT_EQ(answer.code(), c.status == 431 ? "HEADERS_TOO_LARGE" : "UNAUTHORIZED") << c.what;
  }
  EXPECT_EQ(quick_status(), 401);
}

TEST_F(HttpFrontAbuseTest, EndlessExtensionsAndTrailersAreCutOffWithoutBuffering) {
  // Resident size is taken before the four streams, so growth can be measured after them.
  const std::size_t before = resident_bytes();
  struct Case {
    std::string what;
    std::string head;
    std::string block;
    std::size_t total;
  };
  std::string lines;
  while (lines.size() < 64 * 1024) lines += "a: b\r\n";
  // 200u << 20 is 209,715,200 bytes of one extension. The trailer case repeats 6-byte lines "a:
  // b\r\n" in blocks of 65,538 bytes until 18,000,000 bytes are sent.
  const Case cases[] = {
      {"a 200 MB chunk extension", kChunkedHead + "1;x=", std::string(64 * 1024, 'e'), 200u << 20},
      {"3,000,000 trailer lines", kChunkedHead + "2\r\n{}\r\n0\r\n", lines, 3'000'000u * 6},
  };
  for (const Case& c : cases) {
    // Four connections at once, as an attacker would.
    std::vector<std::thread> attackers;
    std::mutex mutex;
    std::vector<Outcome> outcomes;
    for (int i = 0; i < 4; ++i) {
      attackers.emplace_back([&] {
        Outcome outcome = send_stream(service_->port(), c.head, c.block, c.total);
        std::lock_guard lock(mutex);
        outcomes.push_back(std::move(outcome));
      });
    }
    for (auto& attacker : attackers) attacker.join();
    for (const Outcome& outcome : outcomes) {
      EXPECT_EQ(outcome.status(), 431) << c.what;
      EXPECT_TRUE(outcome.closed) << c.what;
      // The service must answer and close before taking in the whole stream. Reading it all just
      // to discard it would also pass the status check.
      EXPECT_LT(outcome.accepted, c.total) << c.what << ": the whole of it was taken in";
    }
    EXPECT_EQ(quick_status(), 401) << "after " << c.what;
  }
  // Four connections each offered up to 200 MB. Growth under 32 MiB shows the extension and
  // trailer bytes were counted and then dropped, not kept.
  EXPECT_LT(resident_bytes(), before + (32u << 20));
}

// Only a single "chunked" coding on HTTP/1.1, with no Content-Length, is taken. Case and
// surrounding spaces do not matter. Every other form gets 400 BAD_REQUEST and a close.
TEST_F(HttpFrontAbuseTest, TransferEncodingOtherThanChunkedIsRefusedAndCloses) {
  // The chunked body {} and a pipelined GET: were the body read as the next request, a
  // second answer would come back.
  const std::string body = "2\r\n{}\r\n0\r\n\r\n";
  const std::string next =
      "GET /api/catalog/books HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string head_lines;
    bool taken;
    std::string version = "HTTP/1.1";
  };
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding:  CHUNKED \r\n", true},
      {"Transfer-Encoding: xchunked\r\n", false},
      {"Transfer-Encoding: chunkedx\r\n", false},
      {"Transfer-Encoding: chunked, identity\r\n", false},
      {"Transfer-Encoding: identity\r\n", false},
      {"Transfer-Encoding: gzip\r\n", false},
      {"Transfer-Encoding: gzip, chunked\r\n", false},
      {"Transfer-Encoding: chunked, chunked\r\n", false},
      {"Transfer-Encoding: chunked;q=1\r\n", false},
      {"Transfer-Encoding: \r\n", false},
      {"Transfer-Encoding: ,\r\n", false},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", false},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false},
      {"Transfer-Encoding: chunked\r\nContent-Length: 11\r\n", false},
      {"Content-Length: 11\r\nTransfer-Encoding: chunked\r\n", false},
      {"Transfer-Encoding: identity\r\nContent-Length: 11\r\n", false},
      {"Transfer-Encoding: chunked\r\n", false, "HTTP/1.0"},
  };
  for (const Case& c : cases) {
    const std::string what = c.version + " " + c.head_lines;
    Outcome outcome =
        send_stream(service_->port(), "POST /api/downloads/qbanks/1 " + c.version +
                                          "\r\nHost: x\r\n" + c.head_lines + "\r\n" + body + next);
    EXPECT_TRUE(outcome.closed) << what;
    if (c.taken) {
      EXPECT_EQ(outcome.status(), 401) << what;
      EXPECT_EQ(outcome.answers(), 2u) << what;
    } else {
      EXPECT_EQ(outcome.status(), 400) << what;
      EXPECT_EQ(code_of(outcome), "BAD_REQUEST") << what;
      EXPECT_EQ(outcome.answers(), 1u) << what << outcome.raw;
    }
  }
}

// The front on its own, with handlers that throw: on an I/O thread (GET) and on a worker
// (POST), an exception of the standard library's and one of no known type.
TEST(HttpFrontFaults, AThrowingHandlerCostsOnlyItsConnection) {
  std::mutex mutex;
  std::vector<std::string> told;
  HttpFront::Callbacks callbacks{
      .answer = [](HttpRequest& request) -> HttpResponse {
        if (request.path == "/std") throw std::runtime_error("the handler failed");
        if (request.path == "/int") throw 42;
        return HttpResponse{.status = 200, .headers = {}, .body = "ok", .close = false};
      },
      .on_io_thread = {},
      .refuse =
          [](Refusal why, std::string_view) {
            // Refusal::internal, which a throwing handler leads to, maps to 500. Any other refusal
            // maps to 400.
            return HttpResponse{.status = why == Refusal::internal ? 500 : 400,
                                .headers = {},
                                .body = "refused",
                                .close = false};
          },
      .fault =
          [&](std::string_view what) {
            // The lock is taken because fault may be called from the front's threads while the
            // test thread runs.
            std::lock_guard lock(mutex);
            told.emplace_back(what);
          }};
  // One I/O thread and one worker, so a connection broken by a throw would hold up every later
  // request.
  auto bound = HttpFront::bind("127.0.0.1", 0, HttpLimits{}, 1, 1, callbacks);
  ASSERT_TRUE(static_cast<bool>(bound));
  std::unique_ptr<HttpFront> front = std::move(bound).value();
  std::thread runner([&] { front->run(); });

  for (const std::string method : {"GET", "POST"}) {
    for (const std::string path : {"/std", "/int"}) {
      Outcome outcome = send_stream(front->port(), method + " " + path +
                                                       " HTTP/1.1\r\nHost: x\r\n"
                                                       "Content-Length: 0\r\n\r\n");
      EXPECT_EQ(outcome.status(), 500) << method << " " << path;
      EXPECT_EQ(outcome.answers(), 1u) << method << " " << path;
      EXPECT_TRUE(outcome.closed) << method << " " << path;
      // Connection: close makes the service close after the 200, so the read ends without waiting
      // for the default idle timeout.
      Outcome after =
          send_stream(front->port(), method +
                                         " /fine HTTP/1.1\r\nHost: x\r\n"
                                         "Content-Length: 0\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(after.status(), 200) << "after " << method << " " << path;
    }
  }
  front->stop();
  runner.join();
  std::lock_guard lock(mutex);
  // Faults arrive in the order of the loops: GET /std, GET /int, POST /std, POST /int. So told[0]
  // carries the runtime_error's text, and told[1] comes from the thrown int, which the front
  // reports as an unknown type.
  ASSERT_EQ(told.size(), 4u) << "each fault is told once";
  EXPECT_NE(told[0].find("the handler failed"), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("unknown type"), std::string::npos) << told[1];
}

}  // namespace
}  // namespace vk::service::testing
