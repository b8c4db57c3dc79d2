// Test helper: drags a file from another program over the top-level window with the
// given title, the way a file manager does (XDND), and either drops it or leaves again.
//
//   vk-drag-file TITLE FILE drop|leave     exit 0 when the drag went through, 1 otherwise

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "x_windows.hpp"

namespace {

class Drag {
 public:
  Drag(Display* display, Window target, std::string uri_list)
      : display_(display), target_(target), uri_list_(std::move(uri_list)) {
    source_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, source_, PropertyChangeMask);
  }

  // Sends the enter and one position in the middle of the target; true once the target
  // accepts the drag.
  bool enter_and_move() {
    time_ = server_time();
    XSetSelectionOwner(display_, atom("XdndSelection"), source_, time_);
    send("XdndEnter",
         {static_cast<long>(source_), 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0});
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, target_, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, target_, DefaultRootWindow(display_), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    send("XdndPosition", {static_cast<long>(source_), 0, (static_cast<long>(x) << 16) | y,
                          static_cast<long>(time_), static_cast<long>(atom("XdndActionCopy"))});
    XEvent event{};
    return wait_for_message("XdndStatus", event) && (event.xclient.data.l[1] & 1) != 0;
  }

  void leave() {
    send("XdndLeave", {static_cast<long>(source_), 0, 0, 0, 0});
    XSync(display_, False);
  }

  // Drops, hands over the URI list when asked for it, and waits for the target to finish.
  bool drop() {
    send("XdndDrop", {static_cast<long>(source_), 0, static_cast<long>(time_), 0, 0});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      XEvent event{};
      if (!next_event(event, deadline)) return false;
      if (event.type == SelectionRequest) {
        answer(event.xselectionrequest);
      } else if (event.type == ClientMessage &&
                 event.xclient.message_type == atom("XdndFinished")) {
        return true;
      }
    }
    return false;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void send(const char* type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target_;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    int i = 0;
    for (const long value : data) event.xclient.data.l[i++] = value;
    XSendEvent(display_, target_, False, NoEventMask, &event);
    XFlush(display_);
  }

  // A real server timestamp: selection ownership with CurrentTime is refused by some targets.
  Time server_time() {
    const Atom probe = atom("VK_DRAG_TIME");
    XChangeProperty(display_, source_, probe, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event{};
    XWindowEvent(display_, source_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  bool next_event(XEvent& event, std::chrono::steady_clock::time_point deadline) {
    while (XPending(display_) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    XNextEvent(display_, &event);
    return true;
  }

  bool wait_for_message(const char* type, XEvent& event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (next_event(event, deadline)) {
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
      if (event.type == ClientMessage && event.xclient.message_type == atom(type)) return true;
    }
    return false;
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == atom("text/uri-list")) {
      XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(uri_list_.data()),
                      static_cast<int>(uri_list_.size()));
      reply.xselection.property = request.property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  Display* display_;
  Window target_;
  std::string uri_list_;
  Window source_ = 0;
  Time time_ = CurrentTime;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "drop") != 0 && std::strcmp(argv[3], "leave") != 0)) {
    std::fprintf(stderr, "usage: vk-drag-file TITLE FILE drop|leave\n");
    return 2;
  }
  const vk::testing::DisplayPtr display = vk::testing::open_display("vk-drag-file");
  if (!display) return 2;
  const Window target = vk::testing::find_top_level(display.get(), argv[1]);
  if (target == 0) {
    std::fprintf(stderr, "vk-drag-file: no window titled \"%s\"\n", argv[1]);
    return 1;
  }
  Drag drag(display.get(), target, std::string("file://") + argv[2] + "\r\n");
  if (!drag.enter_and_move()) {
    std::fprintf(stderr, "vk-drag-file: the window did not accept the drag\n");
    return 1;
  }
  if (std::strcmp(argv[3], "leave") == 0) {
    drag.leave();
    return 0;
  }
  if (!drag.drop()) {
    std::fprintf(stderr, "vk-drag-file: the drop was not finished\n");
    return 1;
  }
  return 0;
}
