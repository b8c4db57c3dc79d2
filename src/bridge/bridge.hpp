#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context.hpp"

namespace vk::bridge {

// Gives the pages of `view` the invoke bridge and the external link handler: installs the
// page scripts (at the start of every load, top frame of local pages only), registers the
// native channel and answers its calls with the commands of the main window. Must run
// before the first load; `window` and `view` keep what it sets up for their own life.
void install_bridge(GtkWindow* window, WebKitWebView* view, const AppContext& context);

}  // namespace vk::bridge
