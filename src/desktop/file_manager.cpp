/*
 * Shows files in the desktop's file manager over a private session-bus connection, using small
 * owning wrappers for the connection, messages, DBusError and file descriptor that release them on
 * every return path. reveal_in_file_manager first sends FileManager1's ShowItems with the file
 * URIs of all the paths, built by file_uri. Only when that call fails does it send the portal's
 * OpenURI.OpenDirectory with an O_PATH descriptor of the first path. Each call blocks in call
 * until an answer or the timeout, and when both fail their texts are joined into one.
 */
#include "desktop/file_manager.hpp"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vk::desktop {
namespace {

struct ConnectionCloser {
  void operator()(DBusConnection* connection) const noexcept {
    // A private connection has to be closed before its last reference goes, so closing comes
    // first.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
  void operator()(DBusMessage* message) const noexcept { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A DBusError that frees itself.
struct Error {
  DBusError error;
  Error() { dbus_error_init(&error); }
  ~Error() { dbus_error_free(&error); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  // Either part of the error may be unset; the name then falls back to "unknown error" and the
  // message to nothing.
  std::string text() const {
    return std::string(error.name ? error.name : "unknown error") + ": " +
           (error.message ? error.message : "");
  }
};

// Closes the descriptor on every return; libdbus duplicates a descriptor when it is appended, so
// the message keeps its own copy.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

constexpr int kDefaultTimeout = -1;  // libdbus's own (25 s)

// Sends `message` and waits for the answer: nothing when the callee accepted it.
std::optional<std::string> call(DBusConnection* connection, DBusMessage* message) {
  Error error;
  Message reply(dbus_connection_send_with_reply_and_block(connection, message, kDefaultTimeout,
                                                          &error.error));
  // Only whether a reply came matters: an error reply or a timeout gives null and fills error, and
  // a real reply is dropped unread.
  if (reply) return std::nullopt;
  return error.text();
}

// ShowItems takes an array of URI strings and a startup id string.
std::optional<std::string> show_items(DBusConnection* connection,
                                      const std::vector<std::string>& paths) {
  Message message(dbus_message_new_method_call("org.freedesktop.FileManager1",
                                               "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems"));
  if (!message) return "out of memory";
  DBusMessageIter args;
  DBusMessageIter uris;
  dbus_message_iter_init_append(message.get(), &args);
  if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                        &uris)) {
    return "out of memory";
  }
  for (const std::string& path : paths) {
    const std::string uri = file_uri(path);
    const char* text = uri.c_str();
    if (!dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &text)) {
      // Abandoning the open array before returning leaves the message in a state that can still be
      // unreferenced.
      dbus_message_iter_abandon_container(&args, &uris);
      return "out of memory";
    }
  }
  // An empty startup id is passed.
  const char* startup_id = "";
  if (!dbus_message_iter_close_container(&args, &uris) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &startup_id)) {
    return "out of memory";
  }
  return call(connection, message.get());
}

std::optional<std::string> open_directory(DBusConnection* connection, const std::string& path) {
  // O_PATH opens the path without needing read permission on it, which is enough for passing it on
  // as a handle.
  const Fd file(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (file.fd < 0) return path + ": " + std::generic_category().message(errno);
  Message message(dbus_message_new_method_call("org.freedesktop.portal.Desktop",
                                               "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.OpenURI", "OpenDirectory"));
  if (!message) return "out of memory";
  DBusMessageIter args;
  DBusMessageIter options;
  dbus_message_iter_init_append(message.get(), &args);
  const char* parent_window = "";
  // The arguments are an empty parent-window string, the descriptor and an empty a{sv} options
  // dictionary; the chain stops at the first append that fails.
  const bool built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent_window) &&
                     dbus_message_iter_append_basic(&args, DBUS_TYPE_UNIX_FD, &file.fd) &&
                     dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options) &&
                     dbus_message_iter_close_container(&args, &options);
  if (!built) return "out of memory";
  return call(connection, message.get());
}

}  // namespace

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      // The high four bits come first, then the low four.
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri;
}

std::optional<std::string> reveal_in_file_manager(const std::vector<std::string>& paths) {
  // An empty list is rejected before any bus traffic.
  if (paths.empty()) return "no items to show";
  Error error;
  // A private connection: this worker is its only user for the length of the call.
  Connection connection(dbus_bus_get_private(DBUS_BUS_SESSION, &error.error));
  if (!connection) return "cannot reach the session bus: " + error.text();
  // The bus connection would otherwise end the whole process if the bus went away.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

  const std::optional<std::string> file_manager = show_items(connection.get(), paths);
  // When ShowItems is accepted, the portal is never asked.
  if (!file_manager) return std::nullopt;
  const std::optional<std::string> portal = open_directory(connection.get(), paths.front());
  if (!portal) return std::nullopt;
  return "could not show the items in a file manager: org.freedesktop.FileManager1 answered " +
         *file_manager + "; the desktop portal answered " + *portal;
}

}  // namespace vk::desktop
