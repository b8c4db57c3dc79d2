// Test helper: asks the top-level window with the given title to close, the way a window
// manager does (WM_DELETE_WINDOW), so process tests can end the host like a user would.
//
//   vk-close-window "Vorn Keldra"     exit 0 when a request was sent, 1 when no such window

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

std::string window_title(Display* display, Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

bool request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vk-close-window TITLE\n");
    return 2;
  }
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "vk-close-window: cannot open the display\n");
    return 2;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                  &count)) {
    return 1;
  }
  bool closed = false;
  for (unsigned i = 0; i < count && !closed; ++i) {
    if (window_title(display.get(), children[i]) == argv[1]) {
      closed = request_close(display.get(), children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return closed ? 0 : 1;
}
