#pragma once

namespace vk::desktop {

// Follows the desktop portal's colour-scheme setting on a thread of its own and applies
// each change to GTK's dark-theme preference on the main thread. Without a session bus
// or a portal it does nothing, quietly.
void start_color_scheme_listener();

}  // namespace vk::desktop
