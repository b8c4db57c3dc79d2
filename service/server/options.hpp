#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings.hpp"

namespace vk::service {

struct CommandLine {
  Settings settings;
  bool show_help = false;
  std::string error;  // non-empty when the arguments cannot be used
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Arguments after the program name. `env` answers XDG_STATE_HOME and HOME for the
// default data folder.
CommandLine parse_command_line(std::span<const std::string_view> args, const EnvLookup& env);

std::string usage_text();

// The system's clock plus the milliseconds written in `file` (a decimal integer; missing
// or empty: none), read again at most every 100 ms: what --clock-offset-file gives the
// test build, so that end-to-end tests move a day forward by writing to the file.
WallClock offset_file_clock(std::filesystem::path file);

// $XDG_STATE_HOME/vorn-keldra-service, else ~/.local/state/vorn-keldra-service; empty
// when neither variable is usable.
std::filesystem::path default_data_dir(const EnvLookup& env);

}  // namespace vk::service
