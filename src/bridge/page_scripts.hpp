#pragma once

#include <string_view>

namespace vk::bridge {

// The script world that holds the only way to the native side. Page scripts never run in
// it: the host injects its one script there, into the top frame of local pages only.
inline constexpr std::string_view kBridgeWorld = "vornkeldra-bridge";
// The script-message channel registered in that world.
inline constexpr std::string_view kInvokeChannel = "vornKeldraInvoke";

// For the page's own world: `window.vornKeldra.invoke(command, args)`, which hands each
// call to the bridge world through DOM events and settles its promise from the reply.
std::string_view page_world_script();

// For the bridge world: relays the page world's calls to the native side, and the external
// link handler, which hands clicks on new-window links to links:open_external_url.
std::string_view bridge_world_script();

}  // namespace vk::bridge
