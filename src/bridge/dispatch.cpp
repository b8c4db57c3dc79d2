/*
 * Decides from the capability and the command table whether a call runs: permission first, then
 * lookup by name.
 */
#include "bridge/dispatch.hpp"

namespace vk::bridge {

std::variant<const Command*, Reply> route(const Capability& capability,
                                          const CommandTable& commands, const Caller& caller,
                                          std::string_view name) {
  // A colon marks a built-in name: "greet" needs only a local page, while "window:title" also
  // needs a grant for the caller's window.
  const bool built_in = name.find(':') != std::string_view::npos;
  const bool permitted = is_local_page(capability, caller.page_url) &&
                         (!built_in || grants(capability, caller.window, name));
  if (!permitted) return Reply::failure("Command " + std::string(name) + " not allowed by ACL");

  const auto found = commands.find(name);
  if (found == commands.end()) return Reply::failure("Command " + std::string(name) + " not found");
  return &found->second;
}

}  // namespace vk::bridge
