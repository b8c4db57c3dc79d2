#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/capability.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/reply.hpp"
#include "config.hpp"

namespace vk::bridge {

// The program's own greeting: {name} → "Hello, <name>! Greetings from the Vorn Keldra C++ core."
Reply greet(const nlohmann::json& args);

// Hands a URL to the desktop (with a named program, when given): the failure text, or
// nothing once something was started.
using UrlOpener = std::function<std::optional<std::string>(
    std::string_view url, const std::optional<std::string>& program)>;
// Shows canonical paths in the file manager: the failure text, or nothing.
using Revealer = std::function<std::optional<std::string>(const std::vector<std::string>& paths)>;

// links:open_external_url {url, with?}: the scope decides before anything starts.
Reply open_external_url(const nlohmann::json& args, const Capability& capability,
                        const UrlOpener& open);

// links:reveal_in_folder {paths}: every path must exist; they reach the file manager
// absolute and canonical.
Reply reveal_in_folder(const nlohmann::json& args, const Revealer& reveal);

// The commands that need no window: `greet` and the application's facts on the main
// thread, and the two external-link commands on the worker pool, with the desktop's own
// launchers and file manager.
CommandTable core_commands(const AppConfig& config, const Capability& capability);

}  // namespace vk::bridge
