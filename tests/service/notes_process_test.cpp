// A kill -9 of the service executable while notes are being saved: every save that got its
// answer is there after a restart, on SQLite and on PostgreSQL.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "service_fixture.hpp"

extern char** environ;

namespace vk::service::testing {
namespace {

// The service executable on a free port, on the test's store; killed with SIGKILL when
// dropped.
class ServiceProcess {
 public:
  ServiceProcess(const std::filesystem::path& data, const std::filesystem::path& folder,
                 const std::string& database)
      : out_(folder / "stdout.txt") {
    std::vector<std::string> args = {VK_SERVICE_BINARY, "--listen",      "127.0.0.1:0",  "--data",
                                     data.string(),     "--fast-hashes", "--auto-verify"};
    if (!database.empty()) {
      args.emplace_back("--database");
      args.push_back(database);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServiceProcess() { kill_now(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The port it listens on, or 0 when it did not say within 20 s.
  int port() {
    static const std::regex kListening("listening on http://127\\.0\\.0\\.1:(\\d+)");
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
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

json send(int port, const std::string& method, const std::string& path, const json& body,
          const std::string& token, int* status = nullptr) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  httplib::Request request;
  request.method = method;
  request.path = path;
  if (!body.is_null()) {
    request.body = body.dump();
    request.set_header("Content-Type", "application/json");
  }
  if (!token.empty()) request.set_header("Authorization", "Bearer " + token);
  auto result = client.send(request);
  if (status != nullptr) *status = result ? result->status : 0;
  if (!result) return nullptr;
  json parsed = json::parse(result->body, nullptr, false);
  return parsed.is_discarded() ? json() : parsed;
}

TEST(NotesProcess, AKillWhileSavingLosesNoAcknowledgedSave) {
  TempDir folder;
  TempDir data;
  std::unique_ptr<TestDatabase> database;
  if (testing_postgres()) database = std::make_unique<TestDatabase>();
  const std::string conninfo = database ? database->conninfo() : "";
  std::string token;
  json edited_note;
  std::mutex mutex;
  json acknowledged_edit;                // the last edit that got its 200
  std::string attempted_text;            // the edit under way when the kill came
  std::vector<json> acknowledged_notes;  // created with a 201
  constexpr int kSaves = 400;
  {
    ServiceProcess service(data.path(), folder.path(), conninfo);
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
    json catalog = send(port, "GET", "/api/catalog/qbanks", nullptr, token);
    for (const json& item : catalog["qbanks"]) {
      if (item["slug"] != "tarnwick-step-1") continue;
      int status = 0;
      send(port, "POST", "/api/downloads/qbanks/" + item["id"].dump(), json::object(), token,
           &status);
      ASSERT_EQ(status, 200) << catalog;
    }
    edited_note = send(port, "POST", "/api/qbanks/tarnwick-step-1/notes",
                       {{"text", "edit 0"}, {"questionId", nullptr}}, token);
    ASSERT_EQ(edited_note.value("version", 0), 1) << edited_note;
    acknowledged_edit = edited_note;

    // Autosaves of one note and new notes go in one after another while the process is
    // killed under them.
    std::atomic<int> saves = 0;
    std::thread saving([&] {
      std::int64_t version = 1;
      for (int i = 1; i <= kSaves; ++i) {
        int status = 0;
        if (i % 4 == 0) {
          json created = send(port, "POST", "/api/qbanks/tarnwick-step-1/notes",
                              {{"text", "note " + std::to_string(i)}}, token, &status);
          if (status != 201) break;
          std::lock_guard lock(mutex);
          acknowledged_notes.push_back(created);
        } else {
          const std::string text = "edit " + std::to_string(i);
          {
            std::lock_guard lock(mutex);
            attempted_text = text;
          }
          json saved = send(port, "PUT", "/api/notes/" + edited_note["id"].dump(),
                            {{"text", text}, {"version", version}}, token, &status);
          if (status != 200) break;
          version = saved["version"].get<std::int64_t>();
          std::lock_guard lock(mutex);
          acknowledged_edit = saved;
        }
        ++saves;
      }
    });
    while (saves < kSaves / 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    service.kill_now();
    saving.join();
    ASSERT_LT(saves.load(), kSaves) << "the kill came too late";
  }

  ServiceProcess restarted(data.path(), folder.path(), conninfo);
  const int port = restarted.port();
  ASSERT_NE(port, 0);
  int status = 0;
  json now = send(port, "GET", "/api/notes/" + edited_note["id"].dump(), nullptr, token, &status);
  ASSERT_EQ(status, 200) << now;
  // The last acknowledged edit, or the one after it, which may have been stored just
  // before its answer was lost with the process.
  const std::int64_t acknowledged_version = acknowledged_edit["version"];
  if (now["version"] == acknowledged_version) {
    EXPECT_EQ(now["text"], acknowledged_edit["text"]);
  } else {
    EXPECT_EQ(now["version"], acknowledged_version + 1);
    EXPECT_EQ(now["text"], attempted_text);
  }
  json all = send(port, "GET", "/api/qbanks/tarnwick-step-1/notes", nullptr, token);
  for (const json& created : acknowledged_notes) {
    json found = send(port, "GET", "/api/notes/" + created["id"].dump(), nullptr, token, &status);
    EXPECT_EQ(status, 200) << created;
    EXPECT_EQ(found["text"], created["text"]);
  }
  EXPECT_GE(all["notes"].size(), acknowledged_notes.size() + 1);
}

}  // namespace
}  // namespace vk::service::testing
