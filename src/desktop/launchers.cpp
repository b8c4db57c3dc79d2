/*
 * Hands a URL to a program detached from this process, with PATH read once and passed to
 * spawn_detached for every attempt. A named program is tried alone, with no fallback. Otherwise
 * url_launchers lists PowerShell first under WSL, then xdg-open, gio, gnome-open and kde-open, and
 * start_first stops at the first that starts.
 */
#include "desktop/launchers.hpp"

#include <cstdlib>

#include "desktop/detached_spawn.hpp"
#include "desktop/wsl.hpp"

namespace vk::desktop {

std::vector<Launch> url_launchers(std::string_view url, bool wsl, std::string_view wslenv) {
  // A URL that begins with "-" would read as an option to the launchers that take it as
  // their first argument.
  const std::string target = url.starts_with('-') ? "./" + std::string(url) : std::string(url);
  std::vector<Launch> launchers;
  if (wsl) {
    const std::string variable(kOpenUrlVariable);
    // Example: a WSLENV of "PATH/l" becomes "PATH/l:VORN_KELDRA_OPEN_URL"; an empty one becomes
    // just the variable's name.
    const std::string passed = wslenv.empty() ? variable : std::string(wslenv) + ":" + variable;
    launchers.push_back({{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                          "Start-Process -FilePath $env:" + variable},
                         {{variable, std::string(url)}, {"WSLENV", passed}}});
  }
  launchers.push_back({{"xdg-open", target}, {}});
  launchers.push_back({{"gio", "open", target}, {}});
  launchers.push_back({{"gnome-open", target}, {}});
  launchers.push_back({{"kde-open", "--", std::string(url)}, {}});
  return launchers;
}

std::optional<std::string> start_first(std::span<const Launch> launchers, const Starter& start) {
  // This text survives only when the list is empty; otherwise the last launcher's failure replaces
  // it.
  std::optional<std::string> failure = "no launcher to try";
  for (const Launch& launch : launchers) {
    failure = start(launch);
    if (!failure) return std::nullopt;
  }
  return failure;
}

std::optional<std::string> open_url(std::string_view url,
                                    const std::optional<std::string>& program) {
  // With no PATH the search path is empty, which find_program reads as the current directory, so
  // "xdg-open" is looked for as "./xdg-open".
  const char* path = std::getenv("PATH");
  const Starter start = [path](const Launch& launch) {
    return spawn_detached(launch, path ? path : "");
  };
  if (program) {
    // A named program gets the URL unchanged, without the "./" that the built-in launchers add.
    const Launch launch{{*program, std::string(url)}, {}};
    return start(launch);
  }
  const char* wslenv = std::getenv("WSLENV");
  const std::vector<Launch> launchers =
      url_launchers(url, running_under_wsl(), wslenv ? wslenv : "");
  return start_first(launchers, start);
}

}  // namespace vk::desktop
