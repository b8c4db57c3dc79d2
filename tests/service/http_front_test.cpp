// Clients that are slow, greedy or odd on the wire: each costs the service a little
// memory for a bounded time, and everyone else is still answered.
#include <chrono>

#include "service_fixture.hpp"
#include "wire.hpp"

namespace vk::service::testing {
namespace {

using namespace std::chrono_literals;

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HttpFrontTest : public ServiceTest {
 protected:
  void SetUp() override {
    settings_.threads = 2;
    settings_.workers = 2;
    settings_.http_limits.idle_timeout = 400ms;
    settings_.http_limits.head_deadline = 800ms;
    settings_.http_limits.body_deadline = 800ms;
    start();
  }

  // An ordinary client that gives up after two seconds.
  int quick_status(const std::string& path) {
    return testing::quick_status(service_->port(), path, 2s);
  }
};

TEST_F(HttpFrontTest, TricklingAndSilentConnectionsHoldNobodyUp) {
  // Far more connections than the service has threads: half send a header line now
  // and then, half send nothing at all.
  std::vector<std::unique_ptr<Wire>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<Wire>(service_->port(), "127.0.0.2"));
    ASSERT_TRUE(slow.back()->connected());
    if (i % 2 == 0) slow.back()->send("GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n");
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 64; i += 2) slow[i]->send("X-Trickle: " + std::to_string(round) + "\r\n");
    EXPECT_EQ(quick_status("/api/catalog/books"), 401) << "round " << round;
    std::this_thread::sleep_for(150ms);
  }
  // Every slow connection is cut off once its deadline has passed, however it trickles.
  auto until = std::chrono::steady_clock::now() + 5s;
  std::size_t open = slow.size();
  while (open > 0 && std::chrono::steady_clock::now() < until) {
    open = 0;
    for (int i = 0; i < 64; ++i) {
      if (slow[i]->closed_by_peer()) continue;
      ++open;
      if (i % 2 == 0) slow[i]->send("X-Trickle: more\r\n");
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(open, 0u) << "connections still held open";
  EXPECT_EQ(quick_status("/api/catalog/books"), 401);
}

TEST_F(HttpFrontTest, OversizedHeadsAre431AndCostBoundedMemory) {
  const std::string request_line = "GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n";
  std::string many_bytes = request_line;
  for (int i = 0; i < 2000; ++i) {
    many_bytes.append("X-Fill-").append(std::to_string(i)).append(": 0123456789\r\n");
  }
  std::string many_lines = request_line;
  for (int i = 0; i < 150; ++i) many_lines.append("X").append(std::to_string(i)).append(": 1\r\n");
  ASSERT_LT(many_lines.size(), 4096u);  // few bytes, too many lines
  for (const std::string& head : {many_bytes, many_lines}) {
    Answer refused = exchange(head + "Connection: close\r\n\r\n");
    EXPECT_EQ(refused.status, 431) << head.size();
    EXPECT_EQ(refused.code(), "HEADERS_TOO_LARGE");
    EXPECT_FALSE(refused.error().empty());
  }

  // Eight connections each try to send 16 MiB of headers at once.
  const std::size_t before = resident_bytes();
  std::string block;
  while (block.size() < 64 * 1024) block += "X-Flood: " + std::string(100, 'f') + "\r\n";
  std::vector<std::thread> flooders;
  std::atomic<std::size_t> accepted = 0;
  for (int i = 0; i < 8; ++i) {
    flooders.emplace_back([&] {
      Wire wire(service_->port(), "127.0.0.3");
      if (!wire.send(request_line)) return;
      std::size_t sent = 0;
      while (sent < 16u << 20 && wire.send(block)) sent += block.size();
      accepted += sent;
    });
  }
  for (auto& flooder : flooders) flooder.join();
  EXPECT_LT(accepted.load(), 8u * (16u << 20)) << "the whole flood was taken in";
  EXPECT_LT(resident_bytes(), before + (32u << 20));
  EXPECT_EQ(quick_status("/api/catalog/books"), 401);
}

TEST_F(HttpFrontTest, RangeHeadersAreIgnored) {
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 700; ++i) {
    ranges.append(",").append(std::to_string(i)).append("-").append(std::to_string(i));
  }
  ASSERT_LT(ranges.size(), 8192u);
  const std::string token = signed_in(Person{});
  struct Case {
    std::string what;
    std::string token;
    int status;
  };
  for (const Case& c : {Case{"an error", "", 401}, Case{"a success", token, 200}}) {
    for (const std::string& range : {ranges, std::string("bytes=0-3")}) {
      httplib::Headers headers = {{"Range", range}};
      Answer answer = call("GET", "/api/downloads", std::nullopt, c.token, headers);
      EXPECT_EQ(answer.status, c.status) << c.what;
      EXPECT_EQ(answer.header("Content-Type"), "application/json") << c.what;
      EXPECT_EQ(answer.header("Content-Range"), "") << c.what;
      EXPECT_TRUE(answer.body.is_object()) << c.what << ": " << answer.text.substr(0, 80);
      EXPECT_LT(answer.text.size(), 1024u) << c.what;
    }
  }
}

TEST_F(HttpFrontTest, PipelinedRequestsAreAnsweredInOrder) {
  const std::string token = signed_in(Person{});
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::string profile = json{{"country", "Kenya"}}.dump();
  Wire wire(service_->port());
  ASSERT_TRUE(wire.send("GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n" +
                        "PATCH /api/me HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                        auth + "Content-Length: " + std::to_string(profile.size()) + "\r\n\r\n" +
                        profile + "GET /api/catalog/videos HTTP/1.1\r\nHost: x\r\n" + auth +
                        "Connection: close\r\n\r\n"));
  bool closed = false;
  std::string raw = wire.read_until_closed(3s, &closed);
  EXPECT_TRUE(closed) << "the connection was left hanging";
  EXPECT_EQ(count(raw, "HTTP/1.1 200"), 3u) << raw;
  auto books = raw.find("\"books\"");
  auto kenya = raw.find("\"Kenya\"");
  auto videos = raw.find("\"videos\"");
  ASSERT_NE(videos, std::string::npos) << raw;
  EXPECT_LT(books, kenya);
  EXPECT_LT(kenya, videos);
}

TEST_F(HttpFrontTest, IdleKeepAliveConnectionsAreClosed) {
  Wire wire(service_->port());
  ASSERT_TRUE(wire.send("GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n\r\n"));
  bool closed = false;
  std::string raw = wire.read_until_closed(3s, &closed);
  EXPECT_EQ(count(raw, "HTTP/1.1 401"), 1u) << raw;
  EXPECT_TRUE(closed);
}

TEST_F(HttpFrontTest, OneAddressCannotTakeEveryConnection) {
  settings_.http_limits.max_connections_per_address = 4;
  settings_.http_limits.idle_timeout = 10s;
  start();
  std::vector<std::unique_ptr<Wire>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Wire>(service_->port(), "127.0.0.3"));
    ASSERT_TRUE(held.back()->connected());
  }
  // The service has taken the four when one of them is answered.
  ASSERT_TRUE(held[0]->send("GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(count(held[0]->read_until_closed(300ms), "HTTP/1.1 401"), 1u);

  Wire fifth(service_->port(), "127.0.0.3");
  bool closed = false;
  EXPECT_EQ(fifth.read_until_closed(2s, &closed), "");
  EXPECT_TRUE(closed) << "a fifth connection from one address was kept";
  // Other addresses are served as ever; and once one of the four goes, so is a new one.
  EXPECT_EQ(quick_status("/api/catalog/books"), 401);
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  Wire again(service_->port(), "127.0.0.3");
  ASSERT_TRUE(again.send("GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(count(again.read_until_closed(1s), "HTTP/1.1 401"), 1u);
}

TEST_F(HttpFrontTest, ABalancersConnectionsAreNotHeldToOneAddressesShare) {
  settings_.http_limits.max_connections_per_address = 2;
  settings_.http_limits.idle_timeout = 10s;
  settings_.http_limits.trusted_proxies = {"127.0.0.9"};
  start();
  std::vector<std::unique_ptr<Wire>> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(std::make_unique<Wire>(service_->port(), "127.0.0.9"));
    ASSERT_TRUE(held.back()->connected());
  }
  for (auto& wire : held) {
    ASSERT_TRUE(wire->send("GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(count(wire->read_until_closed(300ms), "HTTP/1.1 401"), 1u);
  }
}

}  // namespace
}  // namespace vk::service::testing
