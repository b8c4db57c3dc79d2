// Test helper: prints the WM_CLASS of the top-level window with the given title, as
// "instance class", the pair a desktop's launcher matches StartupWMClass against.
//
//   vk-wm-class "Vorn Keldra"     exit 0 with the pair, 1 when no such window

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>

#include "x_windows.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vk-wm-class TITLE\n");
    return 2;
  }
  const vk::testing::DisplayPtr display = vk::testing::open_display("vk-wm-class");
  if (!display) return 2;
  const Window window = vk::testing::find_top_level(display.get(), argv[1]);
  if (window == 0) return 1;
  XClassHint hint{};
  if (!XGetClassHint(display.get(), window, &hint)) return 1;
  const std::unique_ptr<char, vk::testing::XFreer> instance(hint.res_name);
  const std::unique_ptr<char, vk::testing::XFreer> window_class(hint.res_class);
  std::printf("%s %s\n", hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
  return 0;
}
