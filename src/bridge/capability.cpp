/*
 * Holds the main window's capability as constant tables and answers three questions for the
 * bridge: whether a URL is a page of its origin, whether a "module:operation" name is granted to a
 * window, and whether an external URL may be opened. Grants are found by a linear scan over the
 * modules and then their operations. URL rules are shell globs matched with fnmatch, the deny list
 * before the allow list.
 */
#include "bridge/capability.hpp"

#include <fnmatch.h>

#include <array>

#include "project_settings.hpp"

namespace vk::bridge {
namespace {

using namespace std::string_view_literals;

// Everything the main window's pages may reach beyond the program's own commands. Most of
// these the host does not provide; listing them keeps the grant explicit, and a name
// missing here is refused before anyone looks for a handler.
constexpr std::array kApplication = {
    "name"sv,         "version"sv,
    "identifier"sv,   "toolkit_version"sv,
    "package_type"sv, "supports_multiple_windows"sv,
    "listen"sv,       "unlisten"sv,
};
constexpr std::array kDialog = {"save_text"sv};
constexpr std::array kEvents = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array kImages = {"new"sv, "from_bytes"sv, "from_path"sv, "rgba"sv, "size"sv};
constexpr std::array kMenus = {
    "new"sv,
    "create_default"sv,
    "items"sv,
    "get"sv,
    "append"sv,
    "prepend"sv,
    "insert"sv,
    "remove"sv,
    "remove_at"sv,
    "popup"sv,
    "text"sv,
    "set_text"sv,
    "is_enabled"sv,
    "set_enabled"sv,
    "is_checked"sv,
    "set_checked"sv,
    "set_icon"sv,
    "set_accelerator"sv,
    "new_item"sv,
    "new_check_item"sv,
    "set_as_app_menu"sv,
    "set_as_window_menu"sv,
};
constexpr std::array kLinks = {"open_external_url"sv, "reveal_in_folder"sv};
constexpr std::array kPaths = {
    "dirname"sv, "basename"sv,  "extname"sv, "is_absolute"sv,
    "join"sv,    "normalize"sv, "resolve"sv, "resolve_directory"sv,
};
constexpr std::array kResources = {"close"sv};
constexpr std::array kTray = {
    "new"sv,
    "get_by_id"sv,
    "remove_by_id"sv,
    "set_icon"sv,
    "set_menu"sv,
    "set_title"sv,
    "set_tooltip"sv,
    "set_visible"sv,
    "set_icon_as_template"sv,
    "set_show_menu_on_left_click"sv,
    "set_click_behaviour"sv,
    "set_temp_dir_path"sv,
};
constexpr std::array kWebview = {"list"sv, "position"sv, "size"sv, "toggle_devtools"sv};
constexpr std::array kWindow = {
    "list"sv,
    "current"sv,
    "title"sv,
    "theme"sv,
    "inner_position"sv,
    "outer_position"sv,
    "inner_size"sv,
    "outer_size"sv,
    "scale_factor"sv,
    "is_focused"sv,
    "is_visible"sv,
    "is_maximized"sv,
    "is_minimized"sv,
    "is_fullscreen"sv,
    "is_decorated"sv,
    "is_resizable"sv,
    "is_closable"sv,
    "is_maximizable"sv,
    "is_minimizable"sv,
    "is_enabled"sv,
    "is_always_on_top"sv,
    "cursor_position"sv,
    "current_monitor"sv,
    "primary_monitor"sv,
    "monitor_from_point"sv,
    "available_monitors"sv,
    "label"sv,
    "toggle_maximize"sv,
};

constexpr std::array kGrants = {
    ModuleGrant{"application", kApplication},
    ModuleGrant{"dialog", kDialog},
    ModuleGrant{"events", kEvents},
    ModuleGrant{"images", kImages},
    ModuleGrant{"menus", kMenus},
    ModuleGrant{"links", kLinks},
    ModuleGrant{"paths", kPaths},
    ModuleGrant{"resources", kResources},
    ModuleGrant{"tray", kTray},
    ModuleGrant{"webview", kWebview},
    ModuleGrant{"window", kWindow},
};

constexpr std::array kUrlAllow = {"mailto:*"sv, "tel:*"sv, "http://*"sv, "https://*"sv};

// The origin here is a default that install_bridge replaces on its own copy; the deny list is
// empty, so only the allow list decides.
constexpr Capability kMainWindow{
    .window = "main",
    .origin = project::kAppOrigin,
    .grants = kGrants,
    .url_allow = kUrlAllow,
    .url_deny = {},
};

// Whole-text glob match, case-sensitive; without FNM_PATHNAME "*" also runs across "/".
bool glob_matches(std::string_view pattern, std::string_view text) {
  // fnmatch needs terminated strings, and an embedded NUL would cut the URL short.
  if (text.find('\0') != std::string_view::npos) return false;
  return ::fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace

const Capability& main_window_capability() { return kMainWindow; }

bool is_local_page(const Capability& capability, std::string_view url) {
  if (!url.starts_with(capability.origin)) return false;
  const std::string_view rest = url.substr(capability.origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool grants(const Capability& capability, std::string_view window, std::string_view name) {
  if (window != capability.window) return false;
  // Only the first colon splits: "window:title" gives module "window" and operation "title", while
  // "a:b:c" looks for operation "b:c". A name with no colon is never granted.
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view module = name.substr(0, colon);
  const std::string_view operation = name.substr(colon + 1);
  for (const ModuleGrant& grant : capability.grants) {
    if (grant.module != module) continue;
    for (const std::string_view granted : grant.operations) {
      if (granted == operation) return true;
    }
  }
  return false;
}

std::optional<std::string> check_url_scope(const Capability& capability, std::string_view url,
                                           const std::optional<std::string>& program) {
  bool admitted = false;
  // Deny wins: a URL matching any deny pattern is refused whatever the allow list says.
  for (const std::string_view pattern : capability.url_deny) {
    if (glob_matches(pattern, url)) return "Not allowed to open url " + std::string(url);
  }
  // No entry of the scope names a program, so none admits a request that names one.
  if (!program) {
    for (const std::string_view pattern : capability.url_allow) {
      if (glob_matches(pattern, url)) {
        admitted = true;
        break;
      }
    }
  }
  if (admitted) return std::nullopt;
  std::string text = "Not allowed to open url " + std::string(url);
  if (program) text += " with " + *program;
  return text;
}

}  // namespace vk::bridge
