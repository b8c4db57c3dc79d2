#include "x_windows.hpp"

#include <cstdio>

namespace vk::testing {

DisplayPtr open_display(std::string_view program) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "%.*s: cannot open the display\n", static_cast<int>(program.size()),
                 program.data());
  }
  return display;
}

std::string window_title(Display* display, Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

Window find_top_level(Display* display, std::string_view title) {
  Window root = 0;
  Window parent = 0;
  Window* raw_children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &raw_children, &count)) {
    return 0;
  }
  const std::unique_ptr<Window, XFreer> children(raw_children);
  for (unsigned i = 0; i < count; ++i) {
    if (window_title(display, raw_children[i]) == title) return raw_children[i];
  }
  return 0;
}

}  // namespace vk::testing
