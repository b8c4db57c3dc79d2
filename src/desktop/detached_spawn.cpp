#include "desktop/detached_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

extern char** environ;

namespace vk::desktop {
namespace {

struct Found {
  std::string path;
  int error = 0;
};

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The program's file, searched the way execvp does, but before the fork: after a fork in
// a threaded process only async-signal-safe calls are allowed, so nothing may allocate.
Found find_program(const std::string& name, std::string_view path_env) {
  if (name.empty()) return {{}, ENOENT};
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return {name, 0};
    return {{}, ::access(name.c_str(), F_OK) == 0 ? EACCES : ENOENT};
  }
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path_env.find(':', start);
    const std::string_view dir = path_env.substr(start, colon - start);
    // An empty entry means the current directory.
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (is_executable_file(candidate)) return {candidate, 0};
    if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return {{}, error};
}

std::vector<std::string> child_environment(const Launch& launch) {
  std::set<std::string, std::less<>> replaced;
  for (const auto& [name, value] : launch.env) replaced.insert(name);
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (!replaced.contains(text.substr(0, text.find('=')))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : launch.env) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

std::string failure(const Launch& launch, int error) {
  return "failed to start " + launch.argv.front() + ": " + std::generic_category().message(error);
}

// Runs in the forked processes: async-signal-safe calls only.
[[noreturn]] void run_detached(const char* path, char* const* argv, char* const* envp, int null_fd,
                               int report_fd) {
  const pid_t grandchild = ::fork();
  if (grandchild != 0) {
    if (grandchild < 0) {
      const int error = errno;
      [[maybe_unused]] ssize_t ignored = ::write(report_fd, &error, sizeof error);
    }
    ::_exit(0);  // the grandchild is orphaned and adopted, never our child
  }
  ::setsid();
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(null_fd, STDOUT_FILENO);
  ::dup2(null_fd, STDERR_FILENO);
  // The thread that forked may block signals or ignore SIGPIPE; the program starts clean,
  // and none of our descriptors (X connection, WebKit's sockets) leak into it.
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv, envp);
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::optional<std::string> spawn_detached(const Launch& launch, std::string_view path_env) {
  if (launch.argv.empty()) return "nothing to start";
  const Found program = find_program(launch.argv.front(), path_env);
  if (program.error != 0) return failure(launch, program.error);

  std::vector<std::string> arguments = launch.argv;
  std::vector<std::string> environment = child_environment(launch);
  const std::vector<char*> argv = pointers(arguments);
  const std::vector<char*> envp = pointers(environment);

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return failure(launch, errno);
  // The exec closes the write end; anything read from it is the errno of a failed start.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(null_fd);
    return failure(launch, error);
  }

  const pid_t child = ::fork();
  if (child == 0) run_detached(program.path.c_str(), argv.data(), envp.data(), null_fd, report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  ::close(null_fd);
  if (child < 0) {
    ::close(report[0]);
    return failure(launch, fork_error);
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }

  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return failure(launch, error);
  return std::nullopt;
}

}  // namespace vk::desktop
