// The desktop's save dialog through a fake file-chooser portal on a private session bus:
// GtkFileChooserNative asks the portal when GTK_USE_PORTAL=1, and the command writes
// exactly the file the portal answered. Runs under Xvfb (GTK needs a display).
#include "desktop/save_dialog.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "bridge/save_text.hpp"
#include "desktop/file_manager.hpp"

namespace vk::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A bus of our own, with no service files: nothing on it starts unless a test puts it there.
class PrivateBus {
 public:
  PrivateBus() {
    // The directory prefix differs from other suites' buses, so they do not share a socket
    // directory.
    dir_ = fs::temp_directory_path() / ("vk-save-bus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // --fork plus the two print options yield an address line, then a pid line, on stdout.
    const std::string command = "dbus-daemon --config-file=" + (dir_ / "bus.conf").string() +
                                " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return;
    char line[512];
    // The newline kept by fgets is cut off the address.
    if (std::fgets(line, sizeof line, out))
      address_ = std::string(line).substr(0, std::string(line).find('\n'));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    // Stops the forked daemon when main returns; nothing else ends it.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& address() const { return address_; }

 private:
  fs::path dir_;
  std::string address_;
  pid_t pid_ = 0;
};

// Set by main before any test runs. FakePortal and the fixture read it, so neither may be used
// before then.
PrivateBus* bus = nullptr;

// What the portal was asked.
struct SaveFileCall {
  std::string parent_window;
  std::string title;
  std::string current_name;
};

// org.freedesktop.portal.Desktop with the FileChooser's SaveFile: answers each call with its
// request handle, then the request's Response: the file `uri`, or a cancellation when empty.
class FakePortal {
 public:
  // The name is requested without queuing. A connection failure leaves connection_ null and the
  // portal silent, which spin_until then reports as a timeout.
  explicit FakePortal(std::string uri) : uri_(std::move(uri)) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(bus->address().c_str(), &error);
    if (connection_ && dbus_bus_register(connection_, &error)) {
      dbus_bus_request_name(connection_, "org.freedesktop.portal.Desktop",
                            DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    }
    dbus_error_free(&error);
    // Started after the connection exists, since serve uses it.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePortal() {
    // Set first so serve leaves its 20 ms wait loop and the join returns.
    stop_ = true;
    thread_.join();
    if (connection_) {
      // A private connection is closed before its final unref.
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  std::vector<SaveFileCall> calls() {
    // A copy under the lock, since serve may be appending concurrently.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve() {
    // Exits when stopped or disconnected, and drains every queued message each round.
    while (!stop_ && connection_ && dbus_connection_read_write(connection_, 20)) {
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        answer(message);
        dbus_message_unref(message);
      }
    }
  }

  // Gives "" when the current argument is not a string, so missing or mistyped arguments do not
  // stop the fake. The text is copied because the message owns it.
  static std::string string_arg(DBusMessageIter* iter) {
    const char* text = "";
    if (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(iter, &text);
    }
    return text;
  }

  void answer(DBusMessage* message) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    // Any call other than FileChooser.SaveFile gets an UnknownMethod error, so such a caller gets
    // an answer rather than a timeout.
    if (!dbus_message_is_method_call(message, "org.freedesktop.portal.FileChooser", "SaveFile")) {
      DBusMessage* refusal = dbus_message_new_error(
          message, "org.freedesktop.DBus.Error.UnknownMethod", "only SaveFile here");
      dbus_connection_send(connection_, refusal, nullptr);
      dbus_message_unref(refusal);
      return;
    }
    SaveFileCall call;
    std::string token;
    DBusMessageIter args;
    dbus_message_iter_init(message, &args);
    // SaveFile's arguments are read in order: parent window, title, then an a{sv} options
    // dictionary.
    call.parent_window = string_arg(&args);
    dbus_message_iter_next(&args);
    call.title = string_arg(&args);
    dbus_message_iter_next(&args);
    DBusMessageIter options;
    dbus_message_iter_recurse(&args, &options);
    // Only handle_token and current_name are kept. Each value is a variant, so it is opened before
    // its string is read.
    while (dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter entry;
      DBusMessageIter value;
      dbus_message_iter_recurse(&options, &entry);
      const std::string key = string_arg(&entry);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &value);
      if (key == "handle_token") token = string_arg(&value);
      if (key == "current_name") call.current_name = string_arg(&value);
      dbus_message_iter_next(&options);
    }
    {
      std::lock_guard lock(mutex_);
      // The call is recorded before any reply goes out, so calls() already holds it when the
      // caller sees the answer.
      calls_.push_back(call);
    }
    // The handle the caller expects: its unique name without ':' and with '_' for '.'.
    std::string sender = dbus_message_get_sender(message) + 1;
    // For a sender ":1.7", the +1 gives "1.7" and this loop gives "1_7", so the handle ends in
    // "/1_7/" plus the token.
    for (char& c : sender) c = c == '.' ? '_' : c;
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    const char* handle_text = handle.c_str();
    DBusMessage* reply = dbus_message_new_method_return(message);
    // The method reply carries the handle first; the caller then waits for the Response signal on
    // that path.
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle_text, DBUS_TYPE_INVALID);
    dbus_connection_send(connection_, reply, nullptr);
    dbus_message_unref(reply);

    DBusMessage* response =
        dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
    // The signal is addressed to the sender alone rather than broadcast.
    dbus_message_set_destination(response, dbus_message_get_sender(message));
    DBusMessageIter out;
    DBusMessageIter results;
    DBusMessageIter entry;
    DBusMessageIter variant;
    DBusMessageIter uris;
    dbus_message_iter_init_append(response, &out);
    // 0 when there is a URI; 1 when uri_ is empty, which the chooser reports as a cancel.
    const dbus_uint32_t code = uri_.empty() ? 1 : 0;
    const char* key = "uris";
    const char* uri = uri_.c_str();
    dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &code);
    // The results are an a{sv} with one "uris" entry, whose variant holds an array of strings that
    // is empty for a cancel.
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
    dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
    if (!uri_.empty()) dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
    // Containers close innermost first, mirroring the order they were opened.
    dbus_message_iter_close_container(&variant, &uris);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&results, &entry);
    dbus_message_iter_close_container(&out, &results);
    dbus_connection_send(connection_, response, nullptr);
    // Flushed so the signal leaves before serve waits again.
    dbus_connection_flush(connection_);
    dbus_message_unref(response);
  }

  std::string uri_;
  DBusConnection* connection_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<SaveFileCall> calls_;
  std::thread thread_;
};

// Runs the main loop until `done` holds or 30 s pass.
template <class Done>
bool spin_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < until) {
    // A non-blocking pass over the default context dispatches whatever GTK and GDBus have ready,
    // including the portal's reply and signal.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Checked once more, so a condition met on the last pass counts even at the deadline.
  return done();
}

class SaveDialogPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus->address().empty()) << "no private bus: is dbus-daemon installed?";
    dir_ = fs::temp_directory_path() / ("vk-save-dialog-" + std::to_string(::getpid()));
    // Clears anything left by an earlier run that had the same pid.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::optional<bridge::SaveChoice> choose(const std::string& suggested_name) {
    std::optional<bridge::SaveChoice> choice;
    // No parent window. The callback fires from the main loop, so the result appears only while
    // spin_until iterates.
    choose_save_path(nullptr, suggested_name, [&](bridge::SaveChoice made) { choice = made; });
    // EXPECT rather than ASSERT, so the possibly empty result is still returned and the caller's
    // ASSERT stops the test.
    EXPECT_TRUE(spin_until([&] { return choice.has_value(); })) << "the dialog never answered";
    return choice;
  }

  fs::path dir_;
};

TEST_F(SaveDialogPortal, ThePortalIsAskedWithTheSuggestedNameAndItsAnswerIsThePath) {
  const fs::path chosen = dir_ / "exam notes #1.md";
  // The space and '#' in the name go to the portal percent-encoded and must come back as the plain
  // path.
  FakePortal portal(file_uri(chosen.string()));
  const auto choice = choose("tarnwick-step-1-notes.md");
  ASSERT_TRUE(choice);
  EXPECT_FALSE(choice->cancelled);
  EXPECT_EQ(choice->path, chosen.string());
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The suggested name reaches the portal as current_name, under the title "Save".
  EXPECT_EQ(calls[0].current_name, "tarnwick-step-1-notes.md");
  EXPECT_EQ(calls[0].title, "Save");
}

TEST_F(SaveDialogPortal, ACancelInThePortalIsACancel) {
  // An empty URI makes the portal answer with code 1 and no URIs.
  FakePortal portal("");
  const auto choice = choose("notes.md");
  ASSERT_TRUE(choice);
  EXPECT_TRUE(choice->cancelled);
}

TEST_F(SaveDialogPortal, TheCommandWritesTheFileThePortalAnsweredAndNothingElse) {
  const fs::path chosen = dir_ / "picked.md";
  FakePortal portal(file_uri(chosen.string()));
  std::optional<bridge::Reply> reply;
  // save_text gets four things: the request object, a chooser that opens the portal dialog, a
  // writer that reports write_file_atomically's result at once, and a callback that stores the
  // settled reply.
  bridge::save_text(
      {{"suggestedName", "tarnwick-step-1-notes.md"}, {"text", "# Notes\n"}},
      [](const std::string& name, std::function<void(bridge::SaveChoice)> chosen_path) {
        choose_save_path(nullptr, name, std::move(chosen_path));
      },
      [](const std::string& path, std::string text,
         const std::function<void(std::optional<std::string>)>& done) {
        done(bridge::write_file_atomically(path, text));
      },
      [&](const bridge::Reply& settled) { reply = settled; });
  ASSERT_TRUE(spin_until([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->ok) << reply->value;
  // The reply carries only the file name, not the full path.
  EXPECT_EQ(reply->value, json({{"saved", true}, {"name", "picked.md"}}));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_))
    names.insert(entry.path().filename().string());
  // Only the chosen file exists afterwards: no temporary file and no file under the suggested
  // name.
  EXPECT_EQ(names, std::set<std::string>{"picked.md"});
  std::ifstream in(chosen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "# Notes\n");
}

}  // namespace
}  // namespace vk::desktop

// GTK and GDBus read the bus address and the portal switch once, so both are set before
// GTK starts.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Lives on main's stack, so the daemon outlives every test and stops when main returns.
  vk::desktop::PrivateBus private_bus;
  // Published before any FakePortal is built.
  vk::desktop::bus = &private_bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", private_bus.address().c_str(), 1);
  ::setenv("GTK_USE_PORTAL", "1", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // Fails when there is no display, and the process then exits with 1 before any test runs.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "save_dialog_test: GTK cannot start: no display?\n");
    return 1;
  }
  // The bus goes before the process ends; GDBus would end the process with SIGTERM when
  // its shared connection is closed under it.
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session) g_dbus_connection_set_exit_on_close(session, FALSE);
  const int status = RUN_ALL_TESTS();
  // Drops the reference taken above before main returns and the bus daemon is stopped.
  if (session) g_object_unref(session);
  return status;
}
