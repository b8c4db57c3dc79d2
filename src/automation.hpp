#pragma once

// Test builds only: WebKitWebDriver sessions drive the main view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config.hpp"

namespace vk {

// Allows automation on `context`, answers each session with the application's name and
// version and with `view` as its browsing context, and closes `window` when the session
// closes the view. Must run before `view` loads anything.
void enable_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window,
                       const AppConfig& config);

}  // namespace vk
