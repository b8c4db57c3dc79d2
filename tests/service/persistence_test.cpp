// What the service answered as written is still there after a restart, a clean one or
// a SIGKILL in the middle of a stream of writes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "service_fixture.hpp"

extern char** environ;

namespace vk::service::testing {
namespace {

class Persistence : public ServiceTest {};

TEST_F(Persistence, EverythingSurvivesARestart) {
  start();
  Person ada;
  std::string on_a = signed_in(ada, kDeviceA, "Linux");
  std::string on_b = log_in(ada.username, ada.password, kDeviceB, "Tablet").body["accessToken"];
  ASSERT_EQ(call("POST", "/api/downloads/qbanks/3", std::nullopt, on_b).status, 200);
  ASSERT_EQ(call("POST", "/api/downloads/qbanks/1", std::nullopt, on_b).status, 200);
  ASSERT_EQ(call("PATCH", "/api/me", json{{"country", "Kenya"}}, on_b).status, 200);
  Person bo;
  bo.username = "bo_rhee";
  bo.email = "bo@example.com";
  ASSERT_EQ(sign_up(bo).status, 201);  // not yet verified
  std::string bo_link = verification_link_for(bo.email);

  settings_.port = service_->port();  // the mailed link names this address
  stop();
  start();

  Answer session = call("GET", "/api/auth/session", std::nullopt, on_b);
  ASSERT_EQ(session.status, 200);
  EXPECT_EQ(session.body["user"]["country"], "Kenya");
  Answer library = call("GET", "/api/downloads", std::nullopt, on_b);
  ASSERT_EQ(library.body["qbanks"].size(), 2u);
  EXPECT_EQ(library.body["qbanks"][0]["slug"], "tarnwick-step-1");
  EXPECT_EQ(library.body["qbanks"][1]["slug"], "tarnwick-step-3");
  EXPECT_EQ(call("GET", "/api/downloads", std::nullopt, on_a).code(), "DEVICE_REVOKED");
  EXPECT_EQ(sign_up(ada).code(), "USERNAME_TAKEN");
  EXPECT_EQ(log_in(bo.username, bo.password).code(), "EMAIL_NOT_VERIFIED");
  EXPECT_EQ(open_link(bo_link).status, 200);  // a link mailed before the restart still works
  EXPECT_EQ(log_in(bo.username, bo.password, kDeviceB).status, 200);
  EXPECT_EQ(call("GET", "/api/catalog/qbanks", std::nullopt, on_b).body["qbanks"].size(), 4u);
}

// The real executable as a child process, its output in a file.
class ChildService {
 public:
  ChildService(const std::filesystem::path& data_dir, const std::filesystem::path& output,
               const std::string& database)
      : output_(output) {
    std::vector<std::string> args = {VK_SERVICE_BINARY,
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--data",
                                     data_dir.string(),
                                     "--fast-hashes",
                                     "--auto-verify",
                                     "--signup-max-per-address=1000000",
                                     "--signup-max-overall=1000000"};
    if (!database.empty()) {
      args.emplace_back("--database");
      args.push_back(database);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }

  ~ChildService() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The port it printed once listening; 0 if it never did.
  int wait_for_port() {
    std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::ifstream in(output_);
      std::stringstream text;
      text << in.rdbuf();
      std::smatch found;
      std::string s = text.str();
      if (std::regex_search(s, found, listening)) return std::stoi(found[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  void kill_hard() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    pid_ = -1;
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

TEST_F(Persistence, AKill9LosesNoAnsweredWrite) {
  TempDir data;
  ChildService child(data.path(), dir_.path() / "child.log", settings_.database);
  int port = child.wait_for_port();
  ASSERT_GT(port, 0) << "the service did not start";

  std::mutex mutex;
  std::vector<std::string> acknowledged;  // user names whose sign-up answered 201
  std::atomic<bool> running = true;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(10, 0);
      for (int i = 0; running; ++i) {
        std::string username = "crash_" + std::to_string(w) + "_" + std::to_string(i);
        Person person;
        person.username = username;
        person.email = username + "@example.com";
        auto result =
            client.Post("/api/auth/signup", person.signup_body().dump(), "application/json");
        if (!result) continue;  // the kill landed before an answer: nothing was promised
        if (result->status == 201) {
          std::lock_guard lock(mutex);
          acknowledged.push_back(username);
        }
      }
    });
  }
  // Let a stream of writes build up, then pull the plug while it flows.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (acknowledged.size() >= 150) break;
  }
  child.kill_hard();
  running = false;
  for (auto& writer : writers) writer.join();
  ASSERT_GE(acknowledged.size(), 150u);

  if (settings_.database.empty()) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((data.path() / "service.sqlite3").c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &check, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
  }

  Settings settings = settings_;
  settings.data_dir = data.path();
  start(settings);
  std::size_t missing = 0;
  for (const std::string& username : acknowledged) {
    Answer again = log_in(username, Person{}.password);
    if (again.status != 200) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " answered sign-ups";
  std::cout << "[          ] " << acknowledged.size()
            << " answered sign-ups checked after SIGKILL\n";
}

}  // namespace
}  // namespace vk::service::testing
