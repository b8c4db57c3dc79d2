#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vk {

// What the data-directory rules read from the process environment.
struct DataDirInputs {
  std::optional<std::string> xdg_data_home;  // nothing when unset
  std::optional<std::string> home;           // nothing when unset
  // The home directory in the password database; asked only when `home` is unset or
  // empty.
  std::function<std::optional<std::string>()> passwd_home;
};

// The webview data directory: `identifier` inside XDG_DATA_HOME when that is absolute,
// otherwise inside HOME/.local/share, where an unset or empty HOME gives way to the
// password database's home. Nothing when neither names a directory.
std::optional<std::filesystem::path> webview_data_dir(const DataDirInputs& inputs,
                                                      std::string_view identifier);

// The inputs of the running process: its environment and its password-database entry.
DataDirInputs process_data_dir_inputs();

// Creates `dir` with missing parents; the error text when that fails.
std::optional<std::string> create_data_dir(const std::filesystem::path& dir);

}  // namespace vk
