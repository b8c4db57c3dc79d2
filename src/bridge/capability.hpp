#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vk::bridge {

// The built-in operations one module offers the page, by operation name.
struct ModuleGrant {
  std::string_view module;
  std::span<const std::string_view> operations;
};

// What the pages of one window may call: the granted built-in operations, the origin
// whose pages hold the grant, and the URLs the page may hand to the desktop.
struct Capability {
  std::string_view window;
  std::string_view origin;
  std::span<const ModuleGrant> grants;
  std::span<const std::string_view> url_allow;
  std::span<const std::string_view> url_deny;
};

// The main window's capability, fixed at build time.
const Capability& main_window_capability();

// Whether `url` is a page of the capability's origin: the origin itself followed by the
// end of the text or by "/", "?" or "#".
bool is_local_page(const Capability& capability, std::string_view url);

// Whether the capability lets a page of `window` call the built-in operation named
// "module:operation".
bool grants(const Capability& capability, std::string_view window, std::string_view name);

// The rejection text when the external URL scope does not admit `url` (to be opened with
// `program`, when one is named); nothing when it does.
std::optional<std::string> check_url_scope(const Capability& capability, std::string_view url,
                                           const std::optional<std::string>& program);

}  // namespace vk::bridge
