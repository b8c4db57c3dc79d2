#include "window.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <variant>

#include "app_origin/scheme_handler.hpp"
#include "bridge/bridge.hpp"
#include "data_dir.hpp"
#include "desktop/file_drop.hpp"
#include "desktop/gpu.hpp"
#include "window_icon.hpp"
#include "zoom.hpp"
#if VK_TEST_BUILD
#include "automation.hpp"
#endif

namespace vk {
namespace {

void on_file_drag(const desktop::FileDragEvent& event) {
  // Nothing in the UI listens for file drops yet; keep a trace for debugging.
  static constexpr const char* kPhases[] = {"enter", "over", "drop", "leave"};
  g_debug("file drag %s at %d,%d (%zu files)", kPhases[static_cast<int>(event.phase)], event.x,
          event.y, event.paths.size());
}

#if VK_TEST_BUILD
// Lets process tests see which page finished loading without any automation session.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*user_data*/) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_print("vorn-keldra: loaded %s\n", webkit_web_view_get_uri(view));
}
#endif

std::string string_of(std::string_view text) { return std::string(text); }

// The web context with its storage in the webview data directory, when there is one.
std::variant<WebKitWebContext*, std::string> create_web_context(const AppConfig& config) {
  const std::optional<std::filesystem::path> dir =
      webview_data_dir(process_data_dir_inputs(), config.identifier);
  if (!dir) return webkit_web_context_new();  // the library's own default location

  if (std::optional<std::string> error = create_data_dir(*dir)) {
    return "cannot create the webview data directory " + *error;
  }
  const std::string path = dir->string();
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", path.c_str(), "base-cache-directory", path.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  const std::string cookies = (*dir / "cookies").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  return context;
}

void apply_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Without a GPU, compositing through software OpenGL is slower and heavier than letting
  // WebKit paint on the CPU; with one, WebKit's default GPU path stays.
  if (!desktop::has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The user agent stays WebKit's own; zoom is the window's (below). Scroll bars need
  // no setting: WebKitGTK 2.50 always draws its own rather than the desktop theme's.
  if (WebKitInputMethodContext* input = webkit_web_view_get_input_method_context(view)) {
    webkit_input_method_context_set_enable_preedit(input, FALSE);
  }
}

// The zoom of the whole window and the file that keeps it across starts (none when there
// is no data directory: the level then lasts as long as the window).
struct WindowZoom {
  WebKitWebView* view;
  std::optional<std::filesystem::path> file;
};

std::optional<ZoomStep> zoom_step_of(const GdkEventKey& event) {
  // Shift is allowed: on most layouts "+" is Shift and "=".
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK;
  if (mods != GDK_CONTROL_MASK) return std::nullopt;
  switch (event.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ZoomStep::in;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return ZoomStep::out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // keypad 0 with Num Lock off
      return ZoomStep::reset;
    default:
      return std::nullopt;
  }
}

// Runs before the window hands the key to the webview, so the page never sees these.
gboolean on_zoom_key(GtkWidget* /*window*/, GdkEventKey* event, gpointer data) {
  const std::optional<ZoomStep> step = zoom_step_of(*event);
  if (!step) return FALSE;
  auto& zoom = *static_cast<WindowZoom*>(data);
  const double level = next_zoom(webkit_web_view_get_zoom_level(zoom.view), *step);
  webkit_web_view_set_zoom_level(zoom.view, level);
  if (zoom.file) {
    if (std::optional<std::string> error = save_zoom(*zoom.file, level)) {
      g_warning("cannot keep the zoom level: %s", error->c_str());
    }
  }
  return TRUE;
}

void install_zoom(GtkWindow* window, WebKitWebView* view, const AppConfig& config) {
  auto* zoom = new WindowZoom{view, std::nullopt};
  // The data directory exists by now: the web context created it.
  if (std::optional<std::filesystem::path> dir =
          webview_data_dir(process_data_dir_inputs(), config.identifier)) {
    zoom->file = *dir / "zoom";
    webkit_web_view_set_zoom_level(view, load_zoom(*zoom->file));
  }
  g_signal_connect_data(
      window, "key-press-event", G_CALLBACK(on_zoom_key), zoom,
      [](gpointer data, GClosure* /*closure*/) { delete static_cast<WindowZoom*>(data); },
      GConnectFlags{});
}

void set_window_icon(GtkWindow* window, std::span<const std::uint8_t> rgba) {
  if (rgba.size() != kWindowIconBytes) return;
  g_autoptr(GBytes) bytes = g_bytes_new_static(rgba.data(), rgba.size());
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSide, kWindowIconSide, kWindowIconSide * 4);
  gtk_window_set_icon(window, icon);
}

}  // namespace

std::optional<std::string> open_main_window(GtkApplication* application, const AppContext& context,
                                            WindowOptions options) {
  const AppConfig& config = context.config;

  auto created = create_web_context(config);
  if (auto* error = std::get_if<std::string>(&created)) return *error;
  g_autoptr(WebKitWebContext) web_context = std::get<WebKitWebContext*>(created);

  app_origin::register_app_scheme(web_context, *context.assets);

#if VK_TEST_BUILD
  GtkWidget* view_widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                              "is-controlled-by-automation", options.automation, nullptr));
#else
  static_cast<void>(options);  // automation exists only in test builds
  GtkWidget* view_widget = webkit_web_view_new_with_context(web_context);
#endif
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  apply_view_settings(view);

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_widget);
  const std::string title = string_of(config.main_window.title);
  gtk_window_set_title(window, title.c_str());
  // The label is the window that the bridge's capability grants its calls to; as the
  // window role it also tells the window manager which of our windows this is across
  // restarts.
  const std::string label = string_of(config.main_window.label);
  gtk_window_set_role(window, label.c_str());
  gtk_window_set_default_size(window, config.main_window.width, config.main_window.height);
  gtk_window_set_resizable(window, config.main_window.resizable);
  set_window_icon(window, context.window_icon_rgba);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  desktop::attach_file_drop(view_widget, on_file_drag);
  bridge::install_bridge(window, view, context);
  install_zoom(window, view, config);

#if VK_TEST_BUILD
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  if (options.automation) enable_automation(web_context, view, window, config);
#endif

  // Starting the load first lets WebKit launch its processes while the window maps.
  const std::string start_url = string_of(config.start_url);
  webkit_web_view_load_uri(view, start_url.c_str());

  gtk_application_add_window(application, window);
  gtk_widget_show_all(window_widget);
  gtk_widget_grab_focus(view_widget);
  return std::nullopt;
}

}  // namespace vk
