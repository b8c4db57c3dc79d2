// vorn-keldra-service: parses the command line, starts the server and stops it cleanly
// on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log.hpp"
#include "options.hpp"
#include "server.hpp"

namespace {

std::optional<std::string> from_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Runs the service until SIGINT or SIGTERM; the exit status.
int serve(const vk::service::CommandLine& command) {
  using namespace vk::service;
  // A client that hangs up mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Block the stop signals before any thread starts, so every thread inherits the mask
  // and only the sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Log out(stdout);
  Log err(stderr);
  auto server = Server::create(command.settings, out, err);
  if (!server) {
    err.line("vorn-keldra-service: " + server.error().message);
    return 1;
  }

  out.line("vorn-keldra-service listening on " + server.value()->base_url() + " (data in " +
           command.settings.data_dir.string() + ")");

  std::atomic<bool> served = true;
  const pthread_t main_thread = pthread_self();
  std::thread serving([&] {
    served = server.value()->run();
    // A listener that broke down serves nobody: wake the wait below instead of idling on.
    // SIGTERM is blocked in every thread and taken by sigwait, so it ends nothing by itself.
    if (!served) pthread_kill(main_thread, SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  });

  int received = 0;
  sigwait(&stop_signals, &received);
  if (served) {
    out.line(std::string("stopping (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
  } else {
    err.line("vorn-keldra-service: the listener failed; stopping");
  }
  server.value()->stop();
  serving.join();
  server.value().reset();
  out.line("stopped");
  return served ? 0 : 1;
}

int main(int argc, char** argv) {
  using namespace vk::service;

  std::vector<std::string_view> args(argv + 1, argv + argc);
  CommandLine command = parse_command_line(args, from_environment);
  if (command.show_help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (!command.error.empty()) {
    std::fprintf(stderr, "vorn-keldra-service: %s\nTry 'vorn-keldra-service --help'.\n",
                 command.error.c_str());
    return 2;
  }
  int status = serve(command);
  // The logs have written their lines or given up on a reader that stopped reading.
  // exit() would flush standard output once more and could wait on that reader forever.
  std::fflush(stderr);
  std::_Exit(status);
}
