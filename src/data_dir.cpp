#include "data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace vk {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwd_home_of_current_user() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(result->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> webview_data_dir(const DataDirInputs& inputs,
                                                      std::string_view identifier) {
  if (inputs.xdg_data_home && std::filesystem::path(*inputs.xdg_data_home).is_absolute()) {
    return std::filesystem::path(*inputs.xdg_data_home) / identifier;
  }
  // An empty HOME names no directory; taking it would scatter the data into whatever
  // the working directory happens to be.
  std::optional<std::string> home = inputs.home;
  if (!home || home->empty()) home = inputs.passwd_home ? inputs.passwd_home() : std::nullopt;
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share" / identifier;
}

DataDirInputs process_data_dir_inputs() {
  return {env("XDG_DATA_HOME"), env("HOME"), passwd_home_of_current_user};
}

std::optional<std::string> create_data_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return dir.string() + ": " + error.message();
  if (!std::filesystem::is_directory(dir, error)) return dir.string() + ": not a directory";
  return std::nullopt;
}

}  // namespace vk
