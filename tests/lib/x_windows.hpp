#pragma once
// What the X-based test helpers share: the display connection, freeing what Xlib
// returns, and finding a top-level window by its title.

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <string_view>

namespace vk::testing {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Frees memory that Xlib handed out; safe with null.
struct XFreer {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

// The display named by DISPLAY; null, after a message on standard error naming
// `program`, when it cannot be opened.
DisplayPtr open_display(std::string_view program);

// The window's WM_NAME, empty when it has none.
std::string window_title(Display* display, Window window);

// The first child of the root window titled `title`; 0 when there is none.
Window find_top_level(Display* display, std::string_view title);

}  // namespace vk::testing
