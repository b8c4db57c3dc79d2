// Test helper: prints the WM_CLASS of the top-level window with the given title, as
// "instance class", the pair a desktop's launcher matches StartupWMClass against.
//
//   vk-wm-class "Vorn Keldra"     exit 0 with the pair, 1 when no such window

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreer {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vk-wm-class TITLE\n");
    return 2;
  }
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "vk-wm-class: cannot open the display\n");
    return 2;
  }
  Window root = 0;
  Window parent = 0;
  Window* raw_children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &raw_children,
                  &count)) {
    return 1;
  }
  const std::unique_ptr<Window, XFreer> children(raw_children);
  for (unsigned i = 0; i < count; ++i) {
    if (window_title(display.get(), raw_children[i]) != argv[1]) continue;
    XClassHint hint{};
    if (!XGetClassHint(display.get(), raw_children[i], &hint)) return 1;
    const std::unique_ptr<char, XFreer> instance(hint.res_name);
    const std::unique_ptr<char, XFreer> window_class(hint.res_class);
    std::printf("%s %s\n", hint.res_name ? hint.res_name : "",
                hint.res_class ? hint.res_class : "");
    return 0;
  }
  return 1;
}
