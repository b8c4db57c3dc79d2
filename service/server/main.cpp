// vorn-keldra-service: parses the command line, starts the server and stops it cleanly
// on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data_folder.hpp"
#include "log.hpp"
#include "options.hpp"
#include "qbank_content.hpp"
#include "qbank_format.hpp"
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

  std::string database = command.settings.database.empty()
                             ? std::string()
                             : ", database " + redact_conninfo(command.settings.database);
  out.line("vorn-keldra-service listening on " + server.value()->base_url() + " (data in " +
           command.settings.data_dir.string() + database + ")");
  for (const auto& slug : server.value()->imported_samples()) {
    out.line("imported the sample QBank " + slug);
  }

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

// import-qbank SLUG FILE [--data DIR] [--database CONNINFO]: the exit status.
int import_qbank_command(std::span<const std::string_view> args) {
  using namespace vk::service;
  std::vector<std::string_view> positional;
  std::filesystem::path data_dir;
  std::string database;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data" && i + 1 < args.size() && !args[i + 1].empty()) {
      data_dir = std::string(args[++i]);
    } else if (args[i] == "--database" && i + 1 < args.size() &&
               is_postgres_conninfo(args[i + 1])) {
      database = std::string(args[++i]);
    } else if (args[i].starts_with("-")) {
      std::fprintf(stderr, "vorn-keldra-service import-qbank: unknown option %.*s\n",
                   static_cast<int>(args[i].size()), args[i].data());
      return 2;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) {
    std::fputs(
        "Usage: vorn-keldra-service import-qbank SLUG FILE [--data DIR] [--database CONNINFO]\n",
        stderr);
    return 2;
  }
  if (data_dir.empty()) data_dir = default_data_dir(from_environment);
  if (data_dir.empty()) {
    std::fputs(
        "vorn-keldra-service import-qbank: no data folder: set HOME or XDG_STATE_HOME, "
        "or pass --data DIR\n",
        stderr);
    return 2;
  }

  const std::string slug(positional[0]);
  const std::filesystem::path file{std::string(positional[1])};
  // Everything is checked before the database is even opened.
  QbankParse parsed = read_qbank_file(file, slug);
  if (!parsed.bank) {
    for (const auto& error : parsed.errors) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), error.text().c_str());
    }
    std::fprintf(stderr, "vorn-keldra-service import-qbank: %zu error(s); nothing was changed\n",
                 parsed.errors.size());
    return 1;
  }

  Log err(stderr);
  auto folder = prepare_data_folder(data_dir);
  if (!folder) {
    err.line("vorn-keldra-service import-qbank: " + folder.error().message);
    return 1;
  }
  auto sink = [&err](std::string_view line) { err.line("database: " + std::string(line)); };
  auto store = database.empty() ? Store::open(data_dir / "service.sqlite3", sink)
                                : Store::open_postgres(database, 1, sink);
  if (!store) {
    err.line("vorn-keldra-service import-qbank: " + store.error().message);
    return 1;
  }
  auto imported =
      QbankContent(*store.value()).import_qbank(slug, *parsed.bank, [&file](std::string_view name) {
        return read_qbank_image(file, name);
      });
  if (!imported) {
    const auto& error = imported.error();
    err.line(
        "vorn-keldra-service import-qbank: " +
        (error.message.empty() ? std::string(error_code_info(error.code).text) : error.message) +
        " Nothing was changed.");
    return 1;
  }
  std::printf("%s: %lld added, %lld updated, %lld retired\n", slug.c_str(),
              static_cast<long long>(imported->added), static_cast<long long>(imported->updated),
              static_cast<long long>(imported->retired));
  return 0;
}

int main(int argc, char** argv) {
  using namespace vk::service;

  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "import-qbank") {
    try {
      return import_qbank_command(std::span(args).subspan(1));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vorn-keldra-service import-qbank: %s\n", e.what());
      return 1;
    }
  }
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
