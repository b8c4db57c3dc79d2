#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "context.hpp"

namespace vk {

struct WindowOptions {
  // Test builds only: let WebKitWebDriver drive the main view.
  bool automation = false;
};

// Creates the main window: its web context with the webview data directory and the app
// scheme, the webview with its settings, and loads the start page. The error text when
// any of it fails.
std::optional<std::string> open_main_window(GtkApplication* application, const AppContext& context,
                                            WindowOptions options);

}  // namespace vk
