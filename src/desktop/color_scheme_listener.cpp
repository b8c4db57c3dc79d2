#include "desktop/color_scheme_listener.hpp"

#include <dbus/dbus.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <thread>

#include "desktop/color_scheme.hpp"

namespace vk::desktop {
namespace {

constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kMatchRule[] =
    "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged',"
    "path='/org/freedesktop/portal/desktop',arg0='org.freedesktop.appearance'";

struct ConnectionCloser {
  void operator()(DBusConnection* connection) const noexcept {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};

struct MessageUnref {
  void operator()(DBusMessage* message) const noexcept { dbus_message_unref(message); }
};

gboolean apply_color_scheme(gpointer data) {
  const auto scheme = static_cast<ColorScheme>(GPOINTER_TO_INT(data));
  const gboolean dark = scheme == ColorScheme::prefer_dark ? TRUE : FALSE;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    g_debug("desktop colour scheme changed: prefer dark theme %s", dark ? "on" : "off");
  }
  return G_SOURCE_REMOVE;
}

// SettingChanged(s namespace, s key, v value); the value may come wrapped once more.
std::optional<ColorScheme> read_change(DBusMessage* message) {
  DBusMessageIter args;
  if (!dbus_message_iter_init(message, &args)) return std::nullopt;
  const char* setting_namespace = nullptr;
  const char* key = nullptr;
  if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) return std::nullopt;
  dbus_message_iter_get_basic(&args, &setting_namespace);
  if (!dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
    return std::nullopt;
  }
  dbus_message_iter_get_basic(&args, &key);
  if (!dbus_message_iter_next(&args)) return std::nullopt;

  DBusMessageIter value = args;
  for (int depth = 0; depth < 2 && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_VARIANT;
       ++depth) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&value, &inner);
    value = inner;
  }
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t number = 0;
  dbus_message_iter_get_basic(&value, &number);
  return color_scheme_change(setting_namespace, key, number);
}

void listen() {
  DBusError error;
  dbus_error_init(&error);
  // A private connection: this thread is its only user, so no lock is shared with GTK.
  std::unique_ptr<DBusConnection, ConnectionCloser> connection(
      dbus_bus_get_private(DBUS_BUS_SESSION, &error));
  if (!connection) {
    dbus_error_free(&error);
    return;
  }
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  dbus_bus_add_match(connection.get(), kMatchRule, &error);
  if (dbus_error_is_set(&error)) {
    dbus_error_free(&error);
    return;
  }
  while (dbus_connection_read_write(connection.get(), -1)) {
    while (DBusMessage* raw = dbus_connection_pop_message(connection.get())) {
      const std::unique_ptr<DBusMessage, MessageUnref> message(raw);
      if (!dbus_message_is_signal(raw, kSettingsInterface, "SettingChanged")) continue;
      if (const std::optional<ColorScheme> scheme = read_change(raw)) {
        g_main_context_invoke(nullptr, apply_color_scheme,
                              GINT_TO_POINTER(static_cast<int>(*scheme)));
      }
    }
  }
}

}  // namespace

void start_color_scheme_listener() {
  // Lives until the process exits; it holds nothing that needs an orderly stop.
  std::thread(listen).detach();
}

}  // namespace vk::desktop
