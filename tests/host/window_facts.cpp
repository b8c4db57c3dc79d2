// Test helper: prints what the X server knows about the top-level window with the given
// title, one fact per line, so process tests can check the window that the host really
// opened rather than the settings it meant to apply.
//
//   vk-window-facts "Vorn Keldra"     exit 0 with the facts, 1 when no such window
//
//   role=<WM_WINDOW_ROLE>
//   size=<width>x<height>
//   position=window-manager | program
//   min-size=none | <width>x<height>
//   max-size=none | <width>x<height>
//   icon=<width>x<height>,... (every size in _NET_WM_ICON)
//   icon-32=compiled | different | missing

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "window_icon.hpp"
#include "x_windows.hpp"

namespace {

using vk::testing::XFreer;

// The items of a property in the format X returns them: 8-bit items as bytes, 32-bit
// items as longs.
template <typename Item>
std::vector<Item> property(Display* display, Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int status =
      XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1L << 20, False,
                         type, &actual_type, &format, &count, &remaining, &raw);
  const std::unique_ptr<unsigned char, XFreer> owned(raw);
  if (status != Success || raw == nullptr || actual_type != type) return {};
  const auto* items = reinterpret_cast<const Item*>(raw);
  return std::vector<Item>(items, items + count);
}

// Whether the ARGB pixels of _NET_WM_ICON are the RGBA bytes that the host compiled in.
bool is_compiled_icon(const unsigned long* argb) {
  for (std::size_t i = 0; i < vk::kWindowIconBytes / 4; ++i) {
    const std::uint8_t* rgba = &vk::kWindowIconRgba[i * 4];
    const unsigned long expected = (static_cast<unsigned long>(rgba[3]) << 24) |
                                   (static_cast<unsigned long>(rgba[0]) << 16) |
                                   (static_cast<unsigned long>(rgba[1]) << 8) | rgba[2];
    if ((argb[i] & 0xFFFFFFFFUL) != expected) return false;
  }
  return true;
}

void print_facts(Display* display, Window window) {
  const auto role = property<char>(display, window, "WM_WINDOW_ROLE", XA_STRING);
  std::printf("role=%s\n", std::string(role.begin(), role.end()).c_str());

  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  std::printf("size=%dx%d\n", attributes.width, attributes.height);

  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display, window, &hints, &supplied)) hints.flags = 0;
  std::printf("position=%s\n",
              hints.flags & (USPosition | PPosition) ? "program" : "window-manager");
  if (hints.flags & PMinSize) {
    std::printf("min-size=%dx%d\n", hints.min_width, hints.min_height);
  } else {
    std::printf("min-size=none\n");
  }
  if (hints.flags & PMaxSize) {
    std::printf("max-size=%dx%d\n", hints.max_width, hints.max_height);
  } else {
    std::printf("max-size=none\n");
  }

  const auto icons = property<unsigned long>(display, window, "_NET_WM_ICON", XA_CARDINAL);
  std::string sizes;
  const char* icon_32 = "missing";
  for (std::size_t at = 0; at + 2 <= icons.size();) {
    const unsigned long width = icons[at];
    const unsigned long height = icons[at + 1];
    if (width * height > icons.size() - at - 2) break;
    if (!sizes.empty()) sizes.push_back(',');
    sizes.append(std::to_string(width)).append("x").append(std::to_string(height));
    if (width == vk::kWindowIconSide && height == vk::kWindowIconSide) {
      icon_32 = is_compiled_icon(&icons[at + 2]) ? "compiled" : "different";
    }
    at += 2 + width * height;
  }
  std::printf("icon=%s\nicon-32=%s\n", sizes.c_str(), icon_32);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vk-window-facts TITLE\n");
    return 2;
  }
  const vk::testing::DisplayPtr display = vk::testing::open_display("vk-window-facts");
  if (!display) return 2;
  const Window window = vk::testing::find_top_level(display.get(), argv[1]);
  if (window == 0) return 1;
  print_facts(display.get(), window);
  return 0;
}
