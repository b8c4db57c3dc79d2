#include "desktop/wsl.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace vk::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DetectWsl, ReadsTheKernelReleaseThenTheVersionOutsideContainers) {
  struct Case {
    const char* name;
    std::optional<std::string> osrelease;
    std::optional<std::string> version;
    bool dockerenv;
    std::optional<std::string> cgroup;
    bool expected;
  };
  const std::string wsl2_release = "5.15.167.4-microsoft-standard-WSL2\n";
  const std::string wsl1_version =
      "Linux version 4.4.0-19041-Microsoft (Microsoft@Microsoft.com) (gcc version 5.4.0) #1237\n";
  const std::string debian_version =
      "Linux version 6.1.0-18-amd64 (debian-kernel@lists.debian.org)\n";
  const Case cases[] = {
      {"WSL 2 kernel release", wsl2_release, debian_version, false, "0::/\n", true},
      {"release in capitals", "4.4.0-19041-MICROSOFT\n", std::nullopt, false, std::nullopt, true},
      {"release wins even in a container", wsl2_release, wsl1_version, true, "0::/docker/ab\n",
       true},
      {"WSL 1: only the version names Microsoft", "4.4.0-19041\n", wsl1_version, false, "0::/\n",
       true},
      {"version, but /.dockerenv exists", "4.4.0\n", wsl1_version, true, "0::/\n", false},
      {"version, but the cgroup is Docker's", "4.4.0\n", wsl1_version, false,
       "12:cpuset:/docker/4f1a\n", false},
      {"an ordinary Debian", "6.1.0-18-amd64\n", debian_version, false, "0::/\n", false},
      {"none of the files", std::nullopt, std::nullopt, false, std::nullopt, false},
  };
  const fs::path root = fs::temp_directory_path() / ("vk-wsl-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root / "proc/sys/kernel");
    fs::create_directories(root / "proc/self");
    if (c.osrelease) std::ofstream(root / "proc/sys/kernel/osrelease") << *c.osrelease;
    if (c.version) std::ofstream(root / "proc/version") << *c.version;
    if (c.dockerenv) std::ofstream(root / ".dockerenv");
    if (c.cgroup) std::ofstream(root / "proc/self/cgroup") << *c.cgroup;
    EXPECT_EQ(detect_wsl(root), c.expected) << c.name;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vk::desktop
