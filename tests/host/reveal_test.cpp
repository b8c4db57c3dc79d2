// The file manager hand-off on a private session bus, with fake services on it.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop/file_manager.hpp"

namespace vk::desktop {
namespace {

namespace fs = std::filesystem;

// A bus of our own, with no service files: nothing on it starts unless a test puts it there.
class PrivateBus {
 public:
  // The directory name carries the process id, so separate test processes get separate buses.
  PrivateBus() {
    dir_ = fs::temp_directory_path() / ("vk-bus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The config makes a session-type bus listening on a socket in that directory. Its policy lets
    // any connection own any name and call any destination.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // --fork returns once the daemon runs in the background, and the two print options write its
    // address and then its pid to stdout, the order the two reads below expect.
    const std::string command = "dbus-daemon --config-file=" + (dir_ / "bus.conf").string() +
                                " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    // If the daemon cannot start, address_ stays empty, and the fixture's SetUp reports it.
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out))
      address_ = std::string(line).substr(0, std::string(line).find('\n'));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    // The daemon forked away from popen, so this signal is the only thing that stops it; it is
    // sent only when a pid was read.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    fs::remove_all(dir_, ignored);
  }
  const std::string& address() const { return address_; }

 private:
  fs::path dir_;
  std::string address_;
  pid_t pid_ = 0;
};

// What a fake service saw.
struct Calls {
  std::vector<std::vector<std::string>> show_items;  // URIs, then the start-up id
  std::vector<std::string> open_directory;           // parent window and the fd's file
};

// Owns `name` on the bus and answers its one method, accepting or refusing every call.
class FakeService {
 public:
  // Connection failures are swallowed, so connection_ may stay null, and then serve returns at
  // once and no name is owned. DO_NOT_QUEUE keeps the name request from waiting behind an existing
  // owner.
  FakeService(const std::string& address, const char* name, bool accept)
      : name_(name), accept_(accept) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ && dbus_bus_register(connection_, &error)) {
      dbus_bus_request_name(connection_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    }
    dbus_error_free(&error);
    // The thread starts last, after connection_ is set, because serve reads it.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeService() {
    // serve waits at most 20 ms per round, so it sees stop_ within about that long and the join
    // returns.
    stop_ = true;
    thread_.join();
    if (connection_) {
      // A private libdbus connection must be closed before its last reference is dropped.
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  Calls calls() {
    // Returns a copy under the lock, since the serve thread may be appending at the same time.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve() {
    // read_write returns false once the connection is lost, which also ends the loop. Every queued
    // message is drained before the next wait.
    while (!stop_ && connection_ && dbus_connection_read_write(connection_, 20)) {
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        answer(message);
        dbus_message_unref(message);
      }
    }
  }

  void answer(DBusMessage* message) {
    // Signals from the bus, such as name-ownership notices, are not calls and get no reply.
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    DBusMessageIter args;
    dbus_message_iter_init(message, &args);
    {
      std::lock_guard lock(mutex_);
      // ShowItems carries an array of URI strings, then the start-up id string, so the id always
      // lands last in the recorded entry.
      if (dbus_message_is_method_call(message, "org.freedesktop.FileManager1", "ShowItems")) {
        std::vector<std::string> seen;
        DBusMessageIter uris;
        dbus_message_iter_recurse(&args, &uris);
        while (dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING) {
          const char* uri = nullptr;
          dbus_message_iter_get_basic(&uris, &uri);
          seen.emplace_back(uri);
          dbus_message_iter_next(&uris);
        }
        dbus_message_iter_next(&args);
        const char* startup_id = nullptr;
        dbus_message_iter_get_basic(&args, &startup_id);
        seen.emplace_back(startup_id);
        calls_.show_items.push_back(seen);
      } else if (dbus_message_is_method_call(message, "org.freedesktop.portal.OpenURI",
                                             "OpenDirectory")) {
        const char* parent = nullptr;
        dbus_message_iter_get_basic(&args, &parent);
        dbus_message_iter_next(&args);
        int fd = -1;
        // A descriptor received over the bus is a new one in this process. It is read through
        // /proc/self/fd to get the path it refers to, then closed.
        dbus_message_iter_get_basic(&args, &fd);
        std::error_code ignored;
        calls_.open_directory.emplace_back(parent);
        calls_.open_directory.push_back(
            fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string());
        ::close(fd);
      }
    }
    DBusMessage* reply = nullptr;
    // Every method call gets an answer, whatever its name: either a Failed error whose text is
    // "<name> refuses", as quoted by the failure test, or a return.
    if (!accept_) {
      reply = dbus_message_new_error(message, "org.freedesktop.DBus.Error.Failed",
                                     (name_ + " refuses").c_str());
    } else {
      reply = dbus_message_new_method_return(message);
      if (std::string(dbus_message_get_member(message)) == "OpenDirectory") {
        // OpenDirectory's return carries a request handle object path; no Response signal is sent
        // afterwards.
        const char* handle = "/org/freedesktop/portal/desktop/request/1_1/t";
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
      }
    }
    dbus_connection_send(connection_, reply, nullptr);
    // Flushed at once so the caller is not left waiting for the next read_write round.
    dbus_connection_flush(connection_);
    dbus_message_unref(reply);
  }

  std::string name_;
  bool accept_;
  DBusConnection* connection_ = nullptr;
  // Atomic because the test thread writes it and the serve thread reads it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Calls calls_;
  std::thread thread_;
};

class RevealOnTheBus : public ::testing::Test {
 protected:
  // libdbus reads the session bus address once per process, so the bus is the suite's.
  static void SetUpTestSuite() {
    // Allocated once for the whole suite, and its address is exported before any test connects.
    bus_ = new PrivateBus();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    // An empty address means the daemon failed to start.
    ASSERT_FALSE(bus_->address().empty()) << "no private bus: is dbus-daemon installed?";
    root_ = fs::temp_directory_path() / ("vk-reveal-bus-" + std::to_string(::getpid()));
    // The names hold a space and a '#', which file_uri must escape.
    fs::create_directories(root_ / "my notes");
    std::ofstream(root_ / "my notes" / "a#1.txt") << "x";
    std::ofstream(root_ / "b.txt") << "y";
    // canonical resolves any symlink in the temp path, so these strings match the path the fake
    // portal reads back from /proc.
    first_ = fs::canonical(root_ / "my notes" / "a#1.txt").string();
    second_ = fs::canonical(root_ / "b.txt").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  static constexpr const char* kFileManager = "org.freedesktop.FileManager1";
  static constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
  static PrivateBus* bus_;
  fs::path root_;
  std::string first_, second_;
};
// The out-of-class definition the static member needs.
PrivateBus* RevealOnTheBus::bus_ = nullptr;

TEST(FileUri, PercentEncodesAllButUnreservedCharactersAndSlashes) {
  // Space becomes %20, '#' becomes %23 and '?' becomes %3F, while '/' is kept.
  EXPECT_EQ(file_uri("/home/ada/my notes/a#1?.txt"), "file:///home/ada/my%20notes/a%231%3F.txt");
  // Both UTF-8 bytes of 'ë' are escaped one by one, and "~_-." is kept.
  EXPECT_EQ(file_uri("/tmp/Zoë~_-."), "file:///tmp/Zo%C3%AB~_-.");
}

TEST_F(RevealOnTheBus, TheFileManagerGetsOneShowItemsCallWithAllTheItems) {
  FakeService file_manager(bus_->address(), kFileManager, true);
  FakeService portal(bus_->address(), kPortal, true);
  // std::nullopt means the hand-off succeeded.
  EXPECT_EQ(reveal_in_file_manager({first_, second_}), std::nullopt);
  const std::vector<std::vector<std::string>> expected = {
      {file_uri(first_), file_uri(second_), ""}};
  EXPECT_EQ(file_manager.calls().show_items, expected);
  EXPECT_TRUE(portal.calls().open_directory.empty()) << "the portal is only the fallback";
}

TEST_F(RevealOnTheBus, WhenTheFileManagerRefusesThePortalOpensTheFirstItemsFolder) {
  FakeService file_manager(bus_->address(), kFileManager, false);
  FakeService portal(bus_->address(), kPortal, true);
  EXPECT_EQ(reveal_in_file_manager({first_, second_}), std::nullopt);
  // The refused call is still recorded once before the portal is tried.
  EXPECT_EQ(file_manager.calls().show_items.size(), 1u);
  // The parent window is "", then comes the descriptor's path, which is the first item itself.
  EXPECT_EQ(portal.calls().open_directory, (std::vector<std::string>{"", first_}));
}

TEST_F(RevealOnTheBus, WhenBothRefuseTheAnswerDescribesBothFailures) {
  {
    FakeService file_manager(bus_->address(), kFileManager, false);
    FakeService portal(bus_->address(), kPortal, false);
    const std::optional<std::string> failure = reveal_in_file_manager({first_});
    ASSERT_TRUE(failure);
    EXPECT_EQ(
        *failure,
        "could not show the items in a file manager: org.freedesktop.FileManager1 answered "
        "org.freedesktop.DBus.Error.Failed: org.freedesktop.FileManager1 refuses; the desktop "
        "portal answered org.freedesktop.DBus.Error.Failed: org.freedesktop.portal.Desktop "
        "refuses");
  }
  // Neither service on the bus at all.
  const std::optional<std::string> failure = reveal_in_file_manager({first_});
  // With no service files on this bus nothing is activated, so both calls fail with
  // ServiceUnknown, and the text reports each failure.
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("FileManager1 answered org.freedesktop.DBus.Error.ServiceUnknown"),
            std::string::npos)
      << *failure;
  EXPECT_NE(failure->find("portal answered org.freedesktop.DBus.Error.ServiceUnknown"),
            std::string::npos)
      << *failure;
}

}  // namespace
}  // namespace vk::desktop
