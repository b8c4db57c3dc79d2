// Test helper: asks the top-level window with the given title to close, the way a window
// manager does (WM_DELETE_WINDOW), so process tests can end the host like a user would.
//
//   vk-close-window "Vorn Keldra"     exit 0 when a request was sent, 1 when no such window

#include <X11/Xlib.h>

#include <cstdio>

#include "x_windows.hpp"

namespace {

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
  const vk::testing::DisplayPtr display = vk::testing::open_display("vk-close-window");
  if (!display) return 2;
  const Window window = vk::testing::find_top_level(display.get(), argv[1]);
  return window != 0 && request_close(display.get(), window) ? 0 : 1;
}
