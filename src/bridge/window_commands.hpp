#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/dispatch.hpp"

namespace vk::bridge {

// Adds the window and webview operations the host provides, answering from `window` and
// `view`, both of which must outlive `commands`. They run on the main thread.
void add_window_commands(CommandTable& commands, GtkWindow* window, WebKitWebView* view);

}  // namespace vk::bridge
