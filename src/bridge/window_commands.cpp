#include "bridge/window_commands.hpp"

#include <string>

namespace vk::bridge {
namespace {

using nlohmann::json;

json size(int width, int height) { return {{"width", width}, {"height", height}}; }

}  // namespace

void add_window_commands(CommandTable& commands, GtkWindow* window, WebKitWebView* view) {
  const auto query = [](auto answer) {
    return Command{Runs::on_main_thread,
                   [answer](const json&) { return Reply::success(answer()); }};
  };
  GtkWidget* window_widget = GTK_WIDGET(window);
  GtkWidget* view_widget = GTK_WIDGET(view);

  commands["window:title"] = query([window] {
    const char* title = gtk_window_get_title(window);
    return json(title ? title : "");
  });
  // GTK 3 sizes are in logical pixels already.
  commands["window:inner_size"] = query([window] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return size(width, height);
  });
  commands["window:outer_size"] = query([window, window_widget] {
    GdkWindow* surface = gtk_widget_get_window(window_widget);
    if (!surface) {
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      return size(width, height);
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);  // with the window manager's frame
    return size(frame.width, frame.height);
  });
  commands["window:is_maximized"] =
      query([window] { return json(gtk_window_is_maximized(window) != FALSE); });
  commands["window:is_focused"] =
      query([window] { return json(gtk_window_is_active(window) != FALSE); });
  commands["window:is_visible"] =
      query([window_widget] { return json(gtk_widget_is_visible(window_widget) != FALSE); });
  commands["window:scale_factor"] =
      query([window_widget] { return json(gtk_widget_get_scale_factor(window_widget)); });
  commands["window:toggle_maximize"] = query([window] {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return json(nullptr);
  });
  commands["webview:size"] = query([view_widget] {
    return size(gtk_widget_get_allocated_width(view_widget),
                gtk_widget_get_allocated_height(view_widget));
  });
}

}  // namespace vk::bridge
