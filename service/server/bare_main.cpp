// vorn-keldra-service-bare: the service's HTTP front with nothing behind it, answering
// "ok" to every request with the same server settings, as the ceiling that
// bench/service.sh measures the service against. Built beside the service, never
// shipped, so that no switch for it sits in the service's own path.
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "http_front.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  using namespace vk::service;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // The data folder is never used, so any home will do.
  CommandLine command =
      parse_command_line(args, [](std::string_view) { return std::optional<std::string>("/"); });
  if (command.show_help || !command.error.empty()) {
    std::fprintf(stderr, "usage: vorn-keldra-service-bare --listen HOST:PORT [--threads N]\n%s\n",
                 command.error.c_str());
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const Settings& s = command.settings;
  HttpFront::Callbacks bare{.answer =
                                [](HttpRequest&) {
                                  HttpResponse ok;
                                  ok.headers = {{"Content-Type", "text/plain"}};
                                  ok.body = "ok";
                                  return ok;
                                },
                            .on_io_thread = {},
                            .refuse =
                                [](Refusal, std::string_view) {
                                  HttpResponse refused;
                                  refused.status = 400;
                                  return refused;
                                },
                            .fault =
                                [](std::string_view what) {
                                  std::fprintf(stderr, "vorn-keldra-service-bare: %.*s\n",
                                               static_cast<int>(what.size()), what.data());
                                }};
  auto front =
      HttpFront::bind(s.host, s.port, s.http_limits, s.threads, s.workers, std::move(bare));
  if (!front) {
    std::fprintf(stderr, "vorn-keldra-service-bare: %s\n", front.error().message.c_str());
    return 1;
  }
  std::printf("vorn-keldra-service-bare listening on http://%s:%d\n", s.host.c_str(),
              front.value()->port());
  std::fflush(stdout);
  front.value()->run();  // until the benchmark kills it
  return 0;
}
