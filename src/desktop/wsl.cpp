/*
 * Decides whether the system is WSL from text files under a given root, so a test can point it at
 * a made-up tree; running_under_wsl keeps the answer for the real root.
 */
#include "desktop/wsl.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vk::desktop {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file reads as an empty string, which contains no word.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains_ignoring_case(std::string text, std::string_view word) {
  // Lowercasing the text matches "Microsoft" in any case; the word searched for must be lowercase
  // already.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(word) != std::string::npos;
}

}  // namespace

bool detect_wsl(const fs::path& root) {
  if (contains_ignoring_case(read_file(root / "proc/sys/kernel/osrelease"), "microsoft")) {
    return true;
  }
  if (!contains_ignoring_case(read_file(root / "proc/version"), "microsoft")) return false;
  std::error_code ignored;
  const bool in_container =
      fs::exists(root / ".dockerenv", ignored) ||
      read_file(root / "proc/self/cgroup").find("docker") != std::string::npos;
  return !in_container;
}

bool running_under_wsl() {
  // A function-local static is set once, on the first call, even with several threads calling.
  static const bool wsl = detect_wsl("/");
  return wsl;
}

}  // namespace vk::desktop
