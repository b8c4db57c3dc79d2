#include "desktop/launchers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/detached_spawn.hpp"

namespace vk::desktop {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(UrlLaunchers, TriesTheDesktopLaunchersInOrder) {
  const std::vector<Launch> expected = {
      {{"xdg-open", "https://example.org/"}, {}},
      {{"gio", "open", "https://example.org/"}, {}},
      {{"gnome-open", "https://example.org/"}, {}},
      {{"kde-open", "--", "https://example.org/"}, {}},
  };
  EXPECT_EQ(url_launchers("https://example.org/", false, ""), expected);
}

TEST(UrlLaunchers, PutsDotSlashBeforeATargetThatLooksLikeAnOption) {
  const std::vector<Launch> launchers = url_launchers("--help", false, "");
  ASSERT_EQ(launchers.size(), 4u);
  EXPECT_EQ(launchers[0].argv, (Args{"xdg-open", "./--help"}));
  EXPECT_EQ(launchers[1].argv, (Args{"gio", "open", "./--help"}));
  EXPECT_EQ(launchers[2].argv, (Args{"gnome-open", "./--help"}));
  // kde-open ends its options with "--" and gets the URL as it is.
  EXPECT_EQ(launchers[3].argv, (Args{"kde-open", "--", "--help"}));
}

TEST(UrlLaunchers, UnderWslStartsWithPowerShellAndKeepsTheUrlOutOfItsCommand) {
  const std::string url = "https://example.org/?q='; Remove-Item C:\\ -Recurse #\"$(x)";
  for (const std::string_view wslenv : {"", "WT_SESSION:WT_PROFILE_ID/u"}) {
    const std::vector<Launch> launchers = url_launchers(url, true, wslenv);
    ASSERT_EQ(launchers.size(), 5u);
    const Launch& powershell = launchers[0];
    EXPECT_EQ(powershell.argv, (Args{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                                     "Start-Process -FilePath $env:VORN_KELDRA_OPEN_URL"}));
    const std::string passed =
        wslenv.empty() ? "VORN_KELDRA_OPEN_URL" : std::string(wslenv) + ":VORN_KELDRA_OPEN_URL";
    EXPECT_EQ(powershell.env, (std::vector<std::pair<std::string, std::string>>{
                                  {"VORN_KELDRA_OPEN_URL", url}, {"WSLENV", passed}}));
    EXPECT_EQ(launchers[1].argv.front(), "xdg-open");
    EXPECT_EQ(launchers[4].argv.front(), "kde-open");
  }
}

TEST(StartFirst, StopsAtTheFirstThatStartsAndOtherwiseGivesTheLastFailure) {
  const std::vector<Launch> launchers = url_launchers("tel:+1", false, "");
  Args tried;
  const auto starting_at = [&](std::string_view winner) {
    return [&tried, winner](const Launch& launch) -> std::optional<std::string> {
      tried.push_back(launch.argv.front());
      if (launch.argv.front() == winner) return std::nullopt;
      return "cannot start " + launch.argv.front();
    };
  };
  EXPECT_EQ(start_first(launchers, starting_at("gio")), std::nullopt);
  EXPECT_EQ(tried, (Args{"xdg-open", "gio"}));
  tried.clear();
  EXPECT_EQ(start_first(launchers, starting_at("none")), "cannot start kde-open");
  EXPECT_EQ(tried, (Args{"xdg-open", "gio", "gnome-open", "kde-open"}));
}

// Fake launchers in a folder of their own that stands in for PATH. Each writes what it
// was started with, then lingers (as a launcher that never returns would).
class FakeLaunchers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vk-launchers-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(bin());
    fs::create_directories(records());
  }
  void TearDown() override {
    // End the lingering fakes this test started (their pids are in their records).
    for (const auto& entry : fs::directory_iterator(records())) {
      const Record record = read(entry.path());
      if (record.pid > 0) ::kill(record.pid, SIGKILL);
    }
    fs::remove_all(root_);
  }

  fs::path bin() const { return root_ / "bin"; }
  fs::path records() const { return root_ / "records"; }
  std::string path_env() const { return (root_ / "empty").string() + ":" + bin().string(); }

  void add_fake(const std::string& name, bool executable = true, int linger_seconds = 30) {
    const fs::path file = bin() / name;
    std::ofstream(file) << "#!/bin/sh\n"
                        << "out=" << records().string() << "/" << name << "\n"
                        << "in0=$(readlink /proc/$$/fd/0); out1=$(readlink /proc/$$/fd/1)\n"
                        << "{ echo \"pid $$\"; read -r stat < /proc/$$/stat; echo \"stat $stat\";"
                        << "  echo \"stdin $in0\"; echo \"stdout $out1\";"
                        << "  echo \"url ${VORN_KELDRA_OPEN_URL:-}\";"
                        << "  for a in \"$@\"; do echo \"arg $a\"; done; } > \"$out.tmp\"\n"
                        << "mv \"$out.tmp\" \"$out\"\n"
                        << "exec sleep " << linger_seconds << "\n";
    fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644));
  }

  struct Record {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t session = 0;
    std::string stdin_target, stdout_target, url_variable;
    Args args;
  };

  static Record read(const fs::path& file) {
    Record record;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = line.substr(0, line.find(' '));
      const std::string value = line.substr(key.size() + (line.size() > key.size() ? 1 : 0));
      if (key == "pid") record.pid = std::stoi(value);
      if (key == "stat") {
        // pid (comm) state ppid pgrp session …
        std::istringstream fields(value.substr(value.rfind(')') + 2));
        std::string state;
        pid_t pgrp = 0;
        fields >> state >> record.ppid >> pgrp >> record.session;
      }
      if (key == "stdin") record.stdin_target = value;
      if (key == "stdout") record.stdout_target = value;
      if (key == "url") record.url_variable = value;
      if (key == "arg") record.args.push_back(value);
    }
    return record;
  }

  // The record of a fake, once it has written one (it runs detached, so it may take a moment).
  std::optional<Record> wait_for(const std::string& name) const {
    const fs::path file = records() / name;
    for (int i = 0; i < 200 && !fs::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!fs::exists(file)) return std::nullopt;
    return read(file);
  }

  std::optional<std::string> open(std::string_view url) const {
    const std::vector<Launch> launchers = url_launchers(url, false, "");
    return start_first(launchers,
                       [this](const Launch& launch) { return spawn_detached(launch, path_env()); });
  }

  fs::path root_;
};

TEST_F(FakeLaunchers, TheFirstThatStartsWinsAndRunsDetached) {
  add_fake("xdg-open", /*executable=*/false);  // there, but cannot run
  add_fake("gio");
  add_fake("kde-open");
  EXPECT_EQ(open("https://example.org/a b?c=d"), std::nullopt);

  const std::optional<Record> gio = wait_for("gio");
  ASSERT_TRUE(gio);
  EXPECT_EQ(gio->args, (Args{"open", "https://example.org/a b?c=d"}));
  // Still running although spawn_detached has returned: nothing waited for it.
  EXPECT_EQ(::kill(gio->pid, 0), 0);
  // Not our child, in a session of its own, with its streams on the null device.
  EXPECT_NE(gio->ppid, ::getpid());
  EXPECT_EQ(gio->session, gio->pid);
  EXPECT_EQ(gio->stdin_target, "/dev/null");
  EXPECT_EQ(gio->stdout_target, "/dev/null");
  EXPECT_FALSE(fs::exists(records() / "xdg-open"));
  EXPECT_FALSE(fs::exists(records() / "kde-open"));
}

TEST_F(FakeLaunchers, ATargetThatLooksLikeAnOptionReachesTheLauncherAfterDotSlash) {
  add_fake("xdg-open");
  EXPECT_EQ(open("-x"), std::nullopt);
  const std::optional<Record> record = wait_for("xdg-open");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->args, (Args{"./-x"}));
}

TEST_F(FakeLaunchers, TheUrlVariableReachesTheProgramThroughItsEnvironment) {
  add_fake("powershell.exe");
  const std::vector<Launch> launchers = url_launchers("https://example.org/$x", true, "");
  EXPECT_EQ(spawn_detached(launchers.front(), path_env()), std::nullopt);
  const std::optional<Record> record = wait_for("powershell.exe");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->url_variable, "https://example.org/$x");
  EXPECT_EQ(record->args.back(), "Start-Process -FilePath $env:VORN_KELDRA_OPEN_URL");
}

TEST_F(FakeLaunchers, WhenNoneCanStartTheLastOnesFailureIsTheAnswer) {
  EXPECT_EQ(open("https://example.org/"), "failed to start kde-open: No such file or directory");

  add_fake("kde-open", /*executable=*/false);
  EXPECT_EQ(open("https://example.org/"), "failed to start kde-open: Permission denied");

  // Found and executable, but the exec itself fails: that is reported too.
  const fs::path broken = bin() / "kde-open";
  std::ofstream(broken, std::ios::trunc) << "#!/no/such/interpreter\n";
  fs::permissions(broken, fs::perms(0755));
  EXPECT_EQ(open("https://example.org/"), "failed to start kde-open: No such file or directory");
}

}  // namespace
}  // namespace vk::desktop
