// Many connections at once: a crowd of slow clients near the connection cap, and many
// slow readers of one large image. Whoever holds places or memory, a new client is
// answered and the memory stays bounded.
#include <chrono>
#include <functional>

#include "qbank_content.hpp"
#include "qbank_format.hpp"
#include "store.hpp"
#include "study_fixture.hpp"
#include "wire.hpp"

namespace vk::service::testing {
namespace {

using namespace std::chrono_literals;

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

// Polls `done` for up to ten seconds, doing `meanwhile` between looks.
bool within_ten_seconds(
    const std::function<bool()>& done, const std::function<void()>& meanwhile = [] {}) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    meanwhile();
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

const std::string kRequest = "GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kHeadBegun = "GET /api/catalog/books HTTP/1.1\r\nHost: x\r\n";

class ConnectionPressure : public ServiceTest {
 protected:
  void SetUp() override {
    settings_.threads = 2;
    settings_.workers = 2;
  }
};

TEST_F(ConnectionPressure, ACrowdTricklingHeadsAtTheCapDoesNotKeepANewClientOut) {
  HttpLimits& limits = settings_.http_limits;
  limits.max_connections = 32;
  limits.max_connections_per_address = 8;
  // No deadline runs out during the test: only making room lets anyone in.
  limits.idle_timeout = limits.pressured_idle_timeout = 60s;
  limits.head_deadline = limits.pressured_head_deadline = 60s;
  start();

  // Four addresses, each at its own cap, fill every place. Each connection has had one
  // answer (so the service has surely taken it) and has begun its next head.
  std::vector<std::unique_ptr<Wire>> crowd;
  for (int address = 2; address <= 5; ++address) {
    for (int i = 0; i < 8; ++i) {
      auto wire = std::make_unique<Wire>(service_->port(), "127.0.0." + std::to_string(address));
      ASSERT_TRUE(wire->connected());
      ASSERT_TRUE(wire->send(kRequest));
      ASSERT_EQ(status_line(wire->read_answer()), "HTTP/1.1 401 Unauthorized");
      ASSERT_TRUE(wire->send(kHeadBegun));
      crowd.push_back(std::move(wire));
    }
  }

  // New clients, each kept connected after its answer, so that every one needs a place.
  std::vector<std::unique_ptr<Wire>> newcomers;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    newcomers.push_back(std::make_unique<Wire>(service_->port(), "127.0.0.1"));
    ASSERT_TRUE(newcomers.back()->send(kRequest));
    EXPECT_EQ(status_line(newcomers.back()->read_answer()), "HTTP/1.1 401 Unauthorized");
  }

  // One of the crowd was closed for each, and nobody else.
  auto closed_in_crowd = [&] {
    return std::count_if(crowd.begin(), crowd.end(),
                         [](const auto& wire) { return wire->closed_by_peer(); });
  };
  EXPECT_TRUE(within_ten_seconds([&] { return closed_in_crowd() >= 4; }));
  EXPECT_EQ(closed_in_crowd(), 4);
  for (auto& newcomer : newcomers) {
    ASSERT_TRUE(newcomer->send(kRequest));
    EXPECT_EQ(status_line(newcomer->read_answer()), "HTTP/1.1 401 Unauthorized");
  }
  // The rest of the crowd still holds its places and is answered when its head is done.
  for (auto& wire : crowd) {
    if (wire->closed_by_peer()) continue;
    ASSERT_TRUE(wire->send("\r\n"));
    EXPECT_EQ(status_line(wire->read_answer()), "HTTP/1.1 401 Unauthorized");
  }
  // Making room never lets one address past its own cap.
  int full = 0;
  for (int address = 0; address < 4 && full == 0; ++address) {
    bool all_open = std::none_of(crowd.begin() + address * 8, crowd.begin() + address * 8 + 8,
                                 [](const auto& wire) { return wire->closed_by_peer(); });
    if (all_open) full = address + 2;
  }
  ASSERT_NE(full, 0) << "every address lost a connection";
  Wire ninth(service_->port(), "127.0.0." + std::to_string(full));
  ninth.send(kRequest);
  EXPECT_EQ(ninth.read_answer(), "");
}

// Under pressure each wait that begins gets the shorter deadline; those that began before
// keep theirs. Per phase: the place-holders wait in another phase, whose deadline stays
// long, while a connection in this phase is cut off long before its usual deadline.
TEST_F(ConnectionPressure, UnderPressureEachPhaseGetsItsShorterDeadline) {
  enum class Phase { idle, head, body };
  struct Case {
    std::string what;
    Phase phase;
  };
  for (const Case& c :
       {Case{"idle", Phase::idle}, Case{"head", Phase::head}, Case{"body", Phase::body}}) {
    SCOPED_TRACE(c.what);
    HttpLimits& limits = settings_.http_limits;
    limits = HttpLimits{};
    limits.max_connections = 8;
    limits.pressure_percent = 50;  // four open connections
    limits.idle_timeout = limits.pressured_idle_timeout = 60s;
    limits.head_deadline = limits.pressured_head_deadline = 60s;
    limits.body_deadline = limits.pressured_body_deadline = 60s;
    switch (c.phase) {
      case Phase::idle:
        limits.pressured_idle_timeout = 500ms;
        break;
      case Phase::head:
        limits.pressured_head_deadline = 500ms;
        break;
      case Phase::body:
        limits.pressured_body_deadline = 500ms;
        break;
    }
    start();

    // Three place-holders: they begin a head when idle is tested, else they stay silent.
    std::vector<std::unique_ptr<Wire>> holders;
    for (int i = 0; i < 3; ++i) {
      holders.push_back(std::make_unique<Wire>(service_->port(), "127.0.0.2"));
      ASSERT_TRUE(holders.back()->connected());
      if (c.phase == Phase::idle) {
        ASSERT_TRUE(holders.back()->send(kHeadBegun));
      }
    }
    // The fourth connection brings the pressure.
    Wire tested(service_->port(), "127.0.0.3");
    ASSERT_TRUE(tested.connected());
    std::function<void()> trickle = [] {};
    if (c.phase == Phase::head) {
      ASSERT_TRUE(tested.send(kHeadBegun));
      trickle = [&] { tested.send("X-Trickle: 1\r\n"); };
    } else if (c.phase == Phase::body) {
      ASSERT_TRUE(tested.send(
          "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
          "Content-Length: 1000\r\n\r\n{"));
      trickle = [&] { tested.send(" "); };
    }
    EXPECT_TRUE(within_ten_seconds([&] { return tested.closed_by_peer(); }, trickle));
    for (auto& holder : holders) EXPECT_FALSE(holder->closed_by_peer());
  }
}

// Readers that take next to nothing of an answer larger than the kernel buffers: every
// write stays in progress. The front must hold the shared body by reference, not a copy
// per connection; then what it writes is still the body, byte for byte.
TEST(HttpFrontWrites, SlowReadersOfASharedBodyHoldItByReference) {
  std::string bytes(8U << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  auto body = std::make_shared<const std::string>(std::move(bytes));
  HttpFront::Callbacks callbacks{.answer =
                                     [body](HttpRequest&) {
                                       HttpResponse response;
                                       response.shared_body = body;
                                       return response;
                                     },
                                 .on_io_thread = {},
                                 .refuse = [](Refusal, std::string_view) { return HttpResponse(); },
                                 .fault = [](std::string_view) {}};
  auto front = HttpFront::bind("127.0.0.1", 0, HttpLimits{}, 2, 1, callbacks);
  ASSERT_TRUE(front) << front.error().message;
  std::thread serving([&front] { front.value()->run(); });

  const long held_before = body.use_count();
  constexpr int kReaders = 16;
  std::vector<std::unique_ptr<Wire>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<Wire>(front.value()->port(), "127.0.0.1", 4096));
    EXPECT_TRUE(readers.back()->send(kRequest));
  }
  EXPECT_TRUE(within_ten_seconds([&] {
    return std::all_of(readers.begin(), readers.end(),
                       [](const auto& reader) { return reader->waiting_bytes() > 0; });
  })) << "not every answer began";
  // One more reference for each write in progress, and no copy.
  EXPECT_EQ(body.use_count(), held_before + kReaders) << "the front copied the body";
  Wire quick(front.value()->port(), "127.0.0.2");
  ASSERT_TRUE(quick.send(kRequest));
  std::string answer = quick.read_answer(60s);
  EXPECT_TRUE(answer.size() > body->size() &&
              answer.compare(answer.size() - body->size(), body->size(), *body) == 0)
      << "the body was not sent byte for byte";

  readers.clear();
  front.value()->stop();
  serving.join();
}

// A PNG of exactly the largest size a bank may hold, different in every byte position
// that matters so that a wrong or shifted copy shows.
std::string large_png(char seed) {
  std::string bytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  bytes.reserve(kMaxImageBytes);
  for (std::size_t i = bytes.size(); i < kMaxImageBytes; ++i) {
    bytes.push_back(static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251));
  }
  return bytes;
}

class SlowImageReaders : public StudyTest {
 protected:
  void SetUp() override { settings_.threads = 2; }

  // tarnwick-step-1 with one question showing `figure.png`.
  void import_bank(const std::string& png) {
    json question = {{"id", "q1"},
                     {"subject", "physiology"},
                     {"system", "cardiovascular"},
                     {"stem", "Stem q1\n\n![Figure](figure.png)"},
                     {"options", {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}}},
                     {"answer", "A"},
                     {"explanation", "Why q1"},
                     {"objective", "Goal q1"},
                     {"images", {"figure.png"}}};
    json bank = {{"format", 1},
                 {"slug", "tarnwick-step-1"},
                 {"title", "Tarnwick Step 1"},
                 {"sample", false},
                 {"questions", {question}}};
    auto find = [&png](std::string_view name) -> std::optional<std::string> {
      if (name != "figure.png") return std::nullopt;
      return png;
    };
    QbankCheck check{.slug = "tarnwick-step-1",
                     .image_file = [&png](std::string_view name) -> std::optional<QbankImageFile> {
                       if (name != "figure.png") return std::nullopt;
                       return QbankImageFile{.size = png.size(),
                                             .head = png.substr(0, kImageHeadBytes)};
                     }};
    QbankParse parsed = parse_qbank(bank.dump(2), check);
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
    auto store = open_store_beside();
    ASSERT_TRUE(QbankContent(*store).import_qbank("tarnwick-step-1", *parsed.bank, find).ok());
    bank_ready_ = true;
  }

  std::string figure_request(const std::string& token) {
    return "GET /api/qbanks/tarnwick-step-1/images/figure.png HTTP/1.1\r\nHost: x\r\n"
           "Authorization: Bearer " +
           token + "\r\n\r\n";
  }

  static std::string body_of(const std::string& answer) {
    std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }
};

TEST_F(SlowImageReaders, EveryAnswerOfAnImageSharesOneCopy) {
  const std::string png = large_png('a');
  import_bank(png);
  start();
  const std::string token = learner_in(Person{});
  HttpRequest request;
  request.method = "GET";
  request.path = request.target_path = "/api/qbanks/tarnwick-step-1/images/figure.png";
  request.headers = {{"Authorization", "Bearer " + token}};
  request.remote_address = "127.0.0.1";
  HttpResponse first = service_->server().answer(request);
  HttpResponse second = service_->server().answer(request);
  ASSERT_EQ(first.status, 200);
  ASSERT_NE(first.shared_body, nullptr);
  EXPECT_EQ(first.shared_body, second.shared_body) << "each answer made its own copy";
  EXPECT_TRUE(*first.shared_body == png);

  // And over the wire, byte for byte.
  Wire wire(service_->port(), "127.0.0.1");
  ASSERT_TRUE(wire.send(figure_request(token)));
  std::string answer = wire.read_answer();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(body_of(answer) == png) << "the image was not sent byte for byte";
}

TEST_F(SlowImageReaders, ANewImportIsServedAtOnceEvenWhenItsSizeIsTheSame) {
  import_bank(large_png('a'));
  start();
  const std::string token = learner_in(Person{});
  Wire wire(service_->port(), "127.0.0.1");
  ASSERT_TRUE(wire.send(figure_request(token)));
  ASSERT_TRUE(body_of(wire.read_answer()) == large_png('a'));

  // Another instance sharing the database (here: the import command) replaces it.
  import_bank(large_png('b'));
  ASSERT_TRUE(wire.send(figure_request(token)));
  EXPECT_TRUE(body_of(wire.read_answer()) == large_png('b')) << "a stale copy was served";
}

}  // namespace
}  // namespace vk::service::testing
