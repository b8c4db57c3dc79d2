// The window icon is decoded when the host is built; the bytes it carries must be the
// pixels of icons/32x32.png, straight (not premultiplied) RGBA, row after row.

#include "window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(WindowIcon, IsThe32PixelBundleIconAsRgba) {
  static_assert(kWindowIconBytes == 4096);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkPixbuf) png = gdk_pixbuf_new_from_file(VK_WINDOW_ICON_PNG, &error);
  ASSERT_NE(png, nullptr) << error->message;
  ASSERT_EQ(gdk_pixbuf_get_width(png), kWindowIconSide);
  ASSERT_EQ(gdk_pixbuf_get_height(png), kWindowIconSide);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  ASSERT_EQ(gdk_pixbuf_get_n_channels(png), 4);

  const int stride = gdk_pixbuf_get_rowstride(png);
  const guint8* pixels = gdk_pixbuf_read_pixels(png);
  bool translucent = false;
  for (int y = 0; y < kWindowIconSide; ++y) {
    for (int x = 0; x < kWindowIconSide * 4; ++x) {
      const std::uint8_t expected = pixels[y * stride + x];
      ASSERT_EQ(kWindowIconRgba[y * kWindowIconSide * 4 + x], expected)
          << "pixel " << x / 4 << "," << y << " channel " << x % 4;
      if (x % 4 == 3 && expected < 255) translucent = true;
    }
  }
  // A tile with rounded corners: the alpha channel must have come through.
  EXPECT_TRUE(translucent);
}

}  // namespace
}  // namespace vk
