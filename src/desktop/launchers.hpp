#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vk::desktop {

// One way of starting a program: its arguments (the first is the program, looked up on
// PATH) and variables added to the environment it inherits.
struct Launch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;

  friend bool operator==(const Launch&, const Launch&) = default;
};

// The variable through which the Windows launcher receives the URL, so that the URL never
// becomes part of a command line that PowerShell parses.
inline constexpr std::string_view kOpenUrlVariable = "VORN_KELDRA_OPEN_URL";

// The launchers that hand `url` to the desktop's default handler, in the order to try them.
// Under WSL PowerShell comes first; `wslenv` is the current WSLENV, which must name the
// variable for WSL to pass it on to a Windows program.
std::vector<Launch> url_launchers(std::string_view url, bool wsl, std::string_view wslenv);

// Starts a program. The text of the start failure, or nothing once it runs.
using Starter = std::function<std::optional<std::string>(const Launch&)>;

// Tries `launchers` in order until one starts. Nothing when one did; otherwise the last
// one's failure text.
std::optional<std::string> start_first(std::span<const Launch> launchers, const Starter& start);

// Opens `url` with `program` when one is named, else with the first launcher of this
// machine that starts; detached, never awaited. The failure text when nothing could start.
std::optional<std::string> open_url(std::string_view url,
                                    const std::optional<std::string>& program);

}  // namespace vk::desktop
