#include "options.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace vk::service {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

CommandLine parse(std::vector<std::string_view> args,
                  std::map<std::string, std::string> env = {{"HOME", "/home/ada"}}) {
  return parse_command_line(args, env_of(std::move(env)));
}

TEST(Options, DefaultsAreTheProductionOnes) {
  CommandLine line = parse({});
  ASSERT_TRUE(line.error.empty()) << line.error;
  const Settings& s = line.settings;
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 8787);
  EXPECT_EQ(s.data_dir, "/home/ada/.local/state/vorn-keldra-service");
  EXPECT_FALSE(s.auto_verify);
  EXPECT_TRUE(s.allowed_origins.empty());
  EXPECT_TRUE(s.public_url.empty());
  EXPECT_EQ(s.hash_params.iterations, 2u);
  EXPECT_EQ(s.hash_params.memory_bytes, 19u * 1024 * 1024);
  EXPECT_EQ(s.login_limit.max_failures, 5);
  EXPECT_EQ(s.login_limit.window_ms, 15 * 60 * 1000);
  EXPECT_EQ(s.login_limit.lockout_ms, 15 * 60 * 1000);
}

TEST(Options, DataFolderFollowsXdgStateHome) {
  EXPECT_EQ(parse({}, {{"XDG_STATE_HOME", "/state"}, {"HOME", "/home/ada"}}).settings.data_dir,
            "/state/vorn-keldra-service");
  // A relative XDG_STATE_HOME is invalid by the convention and ignored.
  EXPECT_EQ(parse({}, {{"XDG_STATE_HOME", "state"}, {"HOME", "/home/ada"}}).settings.data_dir,
            "/home/ada/.local/state/vorn-keldra-service");
  EXPECT_FALSE(parse({}, {}).error.empty());
  EXPECT_TRUE(parse({"--data", "/srv/vk"}, {}).error.empty());
}

TEST(Options, EveryOptionIsRead) {
  CommandLine line = parse({"--listen",
                            "0.0.0.0:9000",
                            "--data=/srv/vk",
                            "--auto-verify",
                            "--allow-origin",
                            "http://127.0.0.1:1420",
                            "--allow-origin=https://a.example",
                            "--public-url",
                            "https://study.example/",
                            "--threads",
                            "8",
                            "--fast-hashes",
                            "--login-max-failures",
                            "3",
                            "--login-window",
                            "60",
                            "--login-lockout=2",
                            "--session-ttl",
                            "30",
                            "--trusted-proxy",
                            "127.0.0.1",
                            "--trusted-proxy=::ffff:10.0.0.7",
                            "--trusted-proxy",
                            "2001:DB8::1"});
  ASSERT_TRUE(line.error.empty()) << line.error;
  const Settings& s = line.settings;
  EXPECT_EQ(s.host, "0.0.0.0");
  EXPECT_EQ(s.port, 9000);
  EXPECT_EQ(s.data_dir, "/srv/vk");
  EXPECT_TRUE(s.auto_verify);
  EXPECT_EQ(s.allowed_origins,
            (std::vector<std::string>{"http://127.0.0.1:1420", "https://a.example"}));
  EXPECT_EQ(s.public_url, "https://study.example");
  EXPECT_EQ(s.threads, 8u);
  EXPECT_EQ(s.hash_params.memory_bytes, kFastHashParams.memory_bytes);
  EXPECT_EQ(s.login_limit.max_failures, 3);
  EXPECT_EQ(s.login_limit.window_ms, 60'000);
  EXPECT_EQ(s.login_limit.lockout_ms, 2'000);
  EXPECT_EQ(s.session_ttl_ms, 30'000);
  // In the spelling the HTTP front gives the peers it compares them with.
  EXPECT_EQ(s.http_limits.trusted_proxies,
            (std::vector<std::string>{"127.0.0.1", "10.0.0.7", "2001:db8::1"}));
  EXPECT_EQ(parse({"--listen", "[::1]:0"}).settings.host, "::1");
}

TEST(Options, MistakesAreExplained) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"--listen"},
      {"--listen", "8787"},
      {"--listen", "127.0.0.1:99999"},
      {"--listen", "127.0.0.1:"},
      {"--listen", "::1:8787"},
      {"--data"},
      {"--allow-origin", "*"},
      {"--allow-origin", "http://a.example/path"},
      {"--public-url", "ftp://x"},
      {"--threads", "0"},
      {"--trusted-proxy"},
      {"--trusted-proxy", "localhost"},
      {"--trusted-proxy", "10.0.0.0/8"},
      {"--login-window", "-5"},
      {"--auto-verify=yes"},
      {"--verbose"},
      {"stray"},
  };
  for (const auto& args : cases) {
    EXPECT_FALSE(parse(args).error.empty()) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(Options, HelpDocumentsEveryOption) {
  EXPECT_TRUE(parse({"--help"}).show_help);
  EXPECT_TRUE(parse({"-h"}).show_help);
  std::string help = usage_text();
  for (const char* option :
       {"--listen", "--data", "--public-url", "--allow-origin", "--auto-verify", "--threads",
        "--help", "--fast-hashes", "--login-max-failures", "--login-window", "--login-lockout",
        "--session-ttl", "--signup-max-per-address", "--signup-max-overall", "--trusted-proxy"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST(Options, TestCreationLimitsForBenchmarks) {
  const Settings defaults = parse({}).settings;
  EXPECT_EQ(defaults.test_limit.per_window, 60);
  EXPECT_EQ(defaults.test_limit.window_ms, 10 * 60 * 1000);
  EXPECT_EQ(defaults.test_limit.open_per_qbank, 20);
  CommandLine raised = parse({"--tests-per-10-minutes", "1000000", "--open-tests-per-qbank=5000"});
  ASSERT_TRUE(raised.error.empty()) << raised.error;
  EXPECT_EQ(raised.settings.test_limit.per_window, 1000000);
  EXPECT_EQ(raised.settings.test_limit.open_per_qbank, 5000);
  for (std::string_view bad : {"0", "-1", "many", ""}) {
    EXPECT_NE(parse({"--open-tests-per-qbank", bad}).error, "") << bad;
  }
  const std::string help = usage_text();
  EXPECT_NE(help.find("--tests-per-10-minutes"), std::string::npos);
  EXPECT_NE(help.find("--open-tests-per-qbank"), std::string::npos);
}

// The test build's --clock-offset-file: the system's time plus what the file says, read
// again after 100 ms; nothing when the file is missing, empty or not a number.
TEST(Options, TheOffsetFileMovesTheClock) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("vk-clock-offset-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(file);
  const WallClock clock = offset_file_clock(file);
  auto offset_now = [&] { return clock() - system_now_ms(); };
  EXPECT_LE(std::llabs(offset_now()), 1000);
  auto write = [&](const std::string& text) {
    std::ofstream(file) << text;
    // Generous: the clock reads the file again once 100 ms have passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  };
  write("86400000\n");
  EXPECT_NEAR(static_cast<double>(offset_now()), 86'400'000.0, 1000.0);
  write("-3600000");
  EXPECT_NEAR(static_cast<double>(offset_now()), -3'600'000.0, 1000.0);
  write("");
  EXPECT_LE(std::llabs(offset_now()), 1000);
  write("a day");
  EXPECT_LE(std::llabs(offset_now()), 1000);
  std::filesystem::remove(file);
  EXPECT_EQ(usage_text().find("--clock-offset-file"), std::string::npos);
}

}  // namespace
}  // namespace vk::service
