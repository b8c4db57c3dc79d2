#include "desktop/color_scheme.hpp"

#include <gtest/gtest.h>

namespace vk::desktop {
namespace {

TEST(ColorSchemeChange, ReadsOnlyTheAppearanceColorScheme) {
  constexpr std::string_view kNs = "org.freedesktop.appearance";
  EXPECT_EQ(color_scheme_change(kNs, "color-scheme", 0), ColorScheme::no_preference);
  EXPECT_EQ(color_scheme_change(kNs, "color-scheme", 1), ColorScheme::prefer_dark);
  EXPECT_EQ(color_scheme_change(kNs, "color-scheme", 2), ColorScheme::prefer_light);
  EXPECT_EQ(color_scheme_change(kNs, "color-scheme", 3), std::nullopt);
  EXPECT_EQ(color_scheme_change(kNs, "accent-color", 1), std::nullopt);
  EXPECT_EQ(color_scheme_change("org.gnome.desktop.interface", "color-scheme", 1), std::nullopt);
}

}  // namespace
}  // namespace vk::desktop
