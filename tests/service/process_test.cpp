// The executable as a person runs it: what it prints where, and how it stops.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "service_fixture.hpp"

// Runs the built service binary as a separate process and checks what a person at a terminal would
// see: the exit status, what goes to standard output and what to standard error, and how the
// process stops. Child starts the binary with both streams sent to files in a temporary folder,
// with this process's environment. The tests poll those files with regular expressions and poll
// waitpid until the process ends; a Child still running when it goes out of scope is killed and
// reaped. The service listens on port 0 and the test reads the chosen port back from its output.
// The last test sends standard output into a shrunken pipe that nobody drains, to see that
// requests and SIGTERM are still handled.
extern char** environ;

namespace vk::service::testing {
namespace {

// Reads the whole file as it stands now; the child may still be writing, so each call sees only
// what has reached the file so far.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// vorn-keldra-service as a child, its standard output and standard error in two files.
class Child {
 public:
  // Each stream is opened in the child before exec with O_TRUNC, so a reused folder starts empty.
  // If posix_spawn fails, pid_ stays -1 and both wait methods return their timeout values at once.
  Child(const std::vector<std::string>& options, const std::filesystem::path& folder)
      : out_(folder / "stdout.txt"), err_(folder / "stderr.txt") {
    std::vector<std::string> args = {VK_SERVICE_BINARY};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, which stay unchanged until posix_spawn has started the
    // child.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  // Kills and reaps a child that wait_for_exit has not seen end, so no test leaves a process
  // holding its port.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

  // Waits until standard output matches `pattern`; the first group, or "" on timeout.
  std::string wait_for_output(const std::regex& pattern) {
    // 200 polls 50 ms apart give about 10 s; each poll rereads the whole file, so the first match
    // in all output so far is returned.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::string text = out();
      std::smatch found;
      // found[1] is the first capture group, so every pattern passed in needs one.
      if (std::regex_search(text, found, pattern)) return found[1];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // The exit status once it has ended by itself, or -1 if it is still running after 15 s
  // (longer than the 5 s an idle keep-alive connection may hold up a stop).
  int wait_for_exit() {
    // 300 polls 50 ms apart give the 15 s.
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Cleared once reaped, so the destructor never signals a pid that may by then belong to
        // another process.
        pid_ = -1;
        // A death by signal is numbered as shells do; SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // Sends the signal and returns; wait_for_exit observes the outcome.
  void signal(int number) { kill(pid_, number); }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
};

TEST(ServiceProcess, HelpAndMistakesOnTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string on_stdout;
    std::string on_stderr;
  };
  // An empty expected text is found at position 0 of any output, so "" leaves that stream
  // unchecked.
  const Case cases[] = {
      {{"--help"}, 0, "--allow-origin ORIGIN", ""},
      {{"--verbose"}, 2, "", "unknown option '--verbose'"},
      {{"--listen", "nowhere"}, 2, "", "--listen needs HOST:PORT"},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder, so no case's output files carry over to the next.
    TempDir folder;
    Child child(c.args, folder.path());
    EXPECT_EQ(child.wait_for_exit(), c.status) << c.args[0];
    EXPECT_NE(child.out().find(c.on_stdout), std::string::npos) << c.args[0];
    EXPECT_NE(child.err().find(c.on_stderr), std::string::npos) << c.args[0];
  }
}

class StoppingService : public ::testing::TestWithParam<int> {};

TEST_P(StoppingService, PrintsLinksAndRequestsOnStandardOutputAndStopsCleanly) {
  TempDir folder;
  TempDir data;
  // Port 0 lets the system pick a free port; the service prints which one, and the regex below
  // reads it back.
  Child child({"--listen", "127.0.0.1:0", "--data", data.path().string(), "--fast-hashes"},
              folder.path());
  std::string port =
      child.wait_for_output(std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)"));
  ASSERT_FALSE(port.empty()) << child.err();

  httplib::Client client("127.0.0.1", std::stoi(port));
  auto created = client.Post("/api/auth/signup", Person{}.signup_body().dump(), "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  // A person running the service in a terminal sees the link to click there.
  std::string link = child.wait_for_output(
      std::regex("verification link for ada@example\\.com: (http://127\\.0\\.0\\.1:" + port +
                 "/api/auth/verify\\?token=[A-Za-z0-9_-]{43})\\n"));
  // The pattern ends in \n, so a match means the whole line was written, and the port in the link
  // must be the listener's own.
  ASSERT_FALSE(link.empty()) << child.out();
  // The client is already bound to host and port, so only the path and query from /api/ on are
  // sent.
  auto opened = client.Get(link.substr(link.find("/api/")));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 200);

  child.signal(GetParam());
  EXPECT_EQ(child.wait_for_exit(), 0);
  std::string out = child.out();
  EXPECT_NE(out.find("POST /api/auth/signup 201"), std::string::npos) << out;
  EXPECT_NE(out.find("GET /api/auth/verify 200"), std::string::npos) << out;
  EXPECT_NE(out.find(GetParam() == SIGINT ? "stopping (SIGINT)" : "stopping (SIGTERM)"),
            std::string::npos)
      << out;
  // ends_with makes "stopped" the last output, after the request log and the stopping line.
  EXPECT_TRUE(out.ends_with("stopped\n")) << out;
  EXPECT_EQ(child.err(), "");
}

// Names the instances SIGINT and SIGTERM instead of by number.
INSTANTIATE_TEST_SUITE_P(ServiceProcess, StoppingService, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

TEST(ServiceProcess, KeepsAnsweringAndStopsWhenNobodyReadsItsOutput) {
  TempDir folder;
  TempDir data;
  int ends[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 onto descriptor 1 below gives it a copy
  // without the flag. The pipe is then shrunk to 4096 bytes so the request log fills it quickly.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  std::vector<std::string> args = {VK_SERVICE_BINARY, "--listen",           "127.0.0.1:0",
                                   "--data",          data.path().string(), "--fast-hashes"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto err = folder.path() / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  // The write end is closed in this process just above, so the child holds the only one; ended
  // checks without blocking.
  auto ended = [&pid](int& status) { return waitpid(pid, &status, WNOHANG) == pid; };

  // The first line names the port; after that, nobody reads.
  std::string first;
  // Reads one byte at a time so nothing past the first newline is taken out of the pipe; the loop
  // also ends on end of file.
  char byte = 0;
  while (first.find('\n') == std::string::npos && ::read(ends[0], &byte, 1) == 1) first += byte;
  std::smatch port;
  // The port is the digits between a colon and a space on that first line.
  ASSERT_TRUE(std::regex_search(first, port, std::regex(":(\\d+) "))) << first;

  httplib::Client client("127.0.0.1", std::stoi(port[1]));
  // Two-second limits turn a request the service cannot answer into a failure instead of a hung
  // test.
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  int answered = 0;
  for (int i = 0; i < 400; ++i) {  // each logs a line: far more than the pipe holds
    auto result = client.Get("/api/catalog/books");
    // The test sends no credentials, so 401 is the answer it counts; any answer shows the service
    // is not stuck writing its log.
    if (result && result->status == 401) ++answered;
  }
  EXPECT_EQ(answered, 400);

  kill(pid, SIGTERM);
  int status = 0;
  bool stopped = false;
  // 100 polls 50 ms apart give the 5 s named below; the assignment in the condition keeps the last
  // poll's result.
  for (int i = 0; i < 100 && !(stopped = ended(status)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Falls back to SIGKILL so a stuck child does not outlive the test.
  if (!stopped) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ::close(ends[0]);
  EXPECT_TRUE(stopped) << "SIGTERM did not stop the service within 5 s";
  // Both a normal exit and status 0 are required; the raw status is printed otherwise.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vk::service::testing
