// A kill -9 of the service executable in the middle of answering: every answer that got
// its 200 is there after a restart on the same data folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

#include "service_fixture.hpp"

// posix_spawn takes the environment explicitly, so the child gets this process's variables.
extern char** environ;

namespace vk::service::testing {
namespace {

// The service executable on a free port; killed with SIGKILL when dropped.
class ServiceProcess {
 public:
  // Port 0 lets the system choose the port, and the service reports it on stdout. If the spawn
  // fails, pid_ stays -1, so port() returns 0 at once and kill_now does nothing.
  ServiceProcess(const std::filesystem::path& data, const std::filesystem::path& folder)
      : out_(folder / "stdout.txt") {
    std::vector<std::string> args = {VK_SERVICE_BINARY, "--listen",      "127.0.0.1:0",  "--data",
                                     data.string(),     "--fast-hashes", "--auto-verify"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC matters because the restarted process writes to the same folder: without it, port()
    // could read the killed process's listening line and return its dead port.
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServiceProcess() { kill_now(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The port it listens on, or 0 when it did not say within 10 s.
  int port() {
    // With up to 200 tries 50 ms apart, the wait is about 10 s.
    static const std::regex kListening("listening on http://127\\.0\\.0\\.1:(\\d+)");
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      // Each try reopens the file and reads all of it, so output written since the last try is
      // seen.
      std::ifstream in(out_);
      std::stringstream text;
      text << in.rdbuf();
      std::smatch found;
      std::string output = text.str();
      if (std::regex_search(output, found, kListening)) return std::stoi(found[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // SIGKILL cannot be caught, so the service gets no chance to flush or shut down. waitpid reaps
  // the child, and setting pid_ to -1 makes later calls and the destructor do nothing.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

// Returns null when no response came, for example after the kill, and an empty json when the body
// is not JSON. `status` is set to 0 when nothing came back.
json send(int port, const std::string& method, const std::string& path, const json& body,
          const std::string& token, int* status = nullptr) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  // Any method other than GET is sent as a POST with the body. For a GET the body is ignored.
  auto result = method == "GET" ? client.Get(path, headers)
                                : client.Post(path, headers, body.dump(), "application/json");
  if (status != nullptr) *status = result ? result->status : 0;
  if (!result) return nullptr;
  json parsed = json::parse(result->body, nullptr, false);
  return parsed.is_discarded() ? json() : parsed;
}

// Sends answers on one thread while the main thread kills the service halfway through, then
// restarts it on the same data folder and checks that every choice that got a 200 was stored.
TEST(StudyProcess, AKillMidwayLosesNoAcknowledgedAnswer) {
  TempDir folder;
  TempDir data;
  std::string token;
  std::string test;
  std::map<int, std::string> acknowledged;
  int items = 0;
  {
    ServiceProcess service(data.path(), folder.path());
    const int port = service.port();
    ASSERT_NE(port, 0);
    Person ada;
    // The signup reply is not checked; the login that follows fails if the signup did.
    send(port, "POST", "/api/auth/signup", ada.signup_body(), "");
    token = send(port, "POST", "/api/auth/login",
                 {{"emailOrUsername", ada.username},
                  {"password", ada.password},
                  {"deviceId", kDeviceA},
                  {"deviceLabel", "Linux"}},
                 "")
                .value("accessToken", "");
    ASSERT_FALSE(token.empty());
    json catalog = send(port, "GET", "/api/catalog/qbanks", {}, token);
    for (const json& item : catalog["qbanks"]) {
      if (item["slug"] != "tarnwick-step-1") continue;
      int status = 0;
      send(port, "POST", "/api/downloads/qbanks/" + item["id"].dump(), {}, token, &status);
      ASSERT_EQ(status, 200) << catalog;
    }
    json created = send(port, "POST", "/api/qbanks/tarnwick-step-1/tests",
                        {{"mode", "tutor"}, {"pool", "all"}, {"count", 40}}, token);
    test = created.value("id", "");
    items = created.value("count", 0);
    // At least 20 items guarantees that the halfway wait below covers several answers.
    ASSERT_GE(items, 20) << created;

    // Answers go in one after another while the process is killed under them.
    std::atomic<int> acknowledged_count = 0;
    std::mutex mutex;
    std::thread answering([&] {
      for (int n = 1; n <= items; ++n) {
        // The choice cycles through the five letters: for example, n = 1 gives B and n = 5 gives
        // A.
        const std::string choice(1, static_cast<char>('A' + n % 5));
        int status = 0;
        send(port, "POST", "/api/tests/" + test + "/items/" + std::to_string(n) + "/answer",
             {{"choice", choice}}, token, &status);
        // After the kill the reply has status 0, which ends the loop. An answer in flight at that
        // moment is neither recorded nor checked.
        if (status != 200) break;
        // A choice is recorded only after its 200, so the map holds only acknowledged answers.
        std::lock_guard lock(mutex);
        acknowledged[n] = choice;
        ++acknowledged_count;
      }
    });
    // The kill happens once at least half of the items are acknowledged.
    while (acknowledged_count < items / 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    service.kill_now();
    answering.join();
  }
  ASSERT_GE(acknowledged.size(), static_cast<std::size_t>(items / 2));
  // If every answer got through before the kill, the test would not exercise a kill during a
  // write, so that run fails.
  ASSERT_LT(acknowledged.size(), static_cast<std::size_t>(items)) << "the kill came too late";

  // The token from before the kill is reused, so it must still be accepted by the new process.
  ServiceProcess restarted(data.path(), folder.path());
  const int port = restarted.port();
  ASSERT_NE(port, 0);
  json state = send(port, "GET", "/api/tests/" + test, {}, token);
  ASSERT_EQ(state["items"].size(), static_cast<std::size_t>(items)) << state;
  // Item n sits at index n - 1 of the items array.
  for (const auto& [n, choice] : acknowledged) {
    EXPECT_EQ(state["items"][n - 1]["choice"], choice) << "item " << n;
  }
}

// The same for flashcards: grades go in one after another, each with its own review id,
// while the process is killed; after a restart every acknowledged grade is there, and the
// grade that was in flight, sent again with its review id, counts once at most.
TEST(StudyProcess, AKillMidwayLosesNoAcknowledgedGrade) {
  // Same layout as the answer test: a first process is killed partway through, and a second starts
  // on the same data folder.
  TempDir folder;
  TempDir data;
  std::string token;
  constexpr int kCards = 40;
  std::vector<std::int64_t> cards;
  std::map<std::int64_t, json> acknowledged;  // card id: the card as answered
  // The card whose grade has been sent but not yet acknowledged; 0 means none.
  std::int64_t in_flight = 0;
  // Puts the card number, zero-padded, into the last twelve digits of a fixed pattern, so every
  // card gets its own review id and a resend can reuse it.
  auto review_id = [](std::int64_t card) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012lld",
                  static_cast<long long>(card));
    return std::string(text);
  };
  {
    ServiceProcess service(data.path(), folder.path());
    const int port = service.port();
    ASSERT_NE(port, 0);
    Person ada;
    send(port, "POST", "/api/auth/signup", ada.signup_body(), "");
    token = send(port, "POST", "/api/auth/login",
                 {{"emailOrUsername", ada.username},
                  {"password", ada.password},
                  {"deviceId", kDeviceA},
                  {"deviceLabel", "Linux"}},
                 "")
                .value("accessToken", "");
    ASSERT_FALSE(token.empty());
    json catalog = send(port, "GET", "/api/catalog/qbanks", {}, token);
    for (const json& item : catalog["qbanks"]) {
      if (item["slug"] != "tarnwick-step-1") continue;
      send(port, "POST", "/api/downloads/qbanks/" + item["id"].dump(), {}, token);
    }
    for (int i = 0; i < kCards; ++i) {
      json made = send(port, "POST", "/api/qbanks/tarnwick-step-1/cards",
                       {{"front", "Front " + std::to_string(i)}, {"back", "Back"}}, token);
      ASSERT_TRUE(made.contains("cards")) << made;
      cards.push_back(made["cards"][0]["id"].get<std::int64_t>());
    }

    std::atomic<int> acknowledged_count = 0;
    std::mutex mutex;
    std::thread grading([&] {
      for (std::int64_t card : cards) {
        {
          std::lock_guard lock(mutex);
          in_flight = card;
        }
        int status = 0;
        json answer =
            send(port, "POST", "/api/cards/" + std::to_string(card) + "/reviews",
                 {{"grade", 1 + card % 4}, {"reviewId", review_id(card)}}, token, &status);
        if (status != 200) break;
        std::lock_guard lock(mutex);
        acknowledged[card] = answer["card"];
        // Cleared only after the 200. If the loop breaks on a failed send, in_flight keeps that
        // card.
        in_flight = 0;
        ++acknowledged_count;
      }
    });
    while (acknowledged_count < kCards / 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    service.kill_now();
    grading.join();
  }
  ASSERT_GE(acknowledged.size(), static_cast<std::size_t>(kCards / 2));
  ASSERT_LT(acknowledged.size(), static_cast<std::size_t>(kCards)) << "the kill came too late";

  ServiceProcess restarted(data.path(), folder.path());
  const int port = restarted.port();
  ASSERT_NE(port, 0);
  for (const auto& [card, answered] : acknowledged) {
    json now = send(port, "GET", "/api/cards/" + std::to_string(card), {}, token);
    // Each card must read back exactly as the grading reply returned it.
    EXPECT_EQ(now, answered) << "card " << card;
  }
  // The resend carries the same review id. Expecting reps of 1 covers both cases: the killed
  // request was stored, or it was not.
  if (in_flight != 0) {
    int status = 0;
    json again =
        send(port, "POST", "/api/cards/" + std::to_string(in_flight) + "/reviews",
             {{"grade", 1 + in_flight % 4}, {"reviewId", review_id(in_flight)}}, token, &status);
    ASSERT_EQ(status, 200) << again;
    EXPECT_EQ(again["card"]["reps"], 1) << again;
  }
  // The total must be the acknowledged grades plus one for the resent grade, so no grade counts
  // twice.
  json settings = send(port, "GET", "/api/qbanks/tarnwick-step-1/cards/settings", {}, token);
  EXPECT_EQ(settings["reviewCount"].get<std::size_t>(),
            acknowledged.size() + (in_flight != 0 ? 1 : 0));
}

}  // namespace
}  // namespace vk::service::testing
