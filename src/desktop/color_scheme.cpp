#include "desktop/color_scheme.hpp"

namespace vk::desktop {

std::optional<ColorScheme> color_scheme_change(std::string_view setting_namespace,
                                               std::string_view key, std::uint32_t value) {
  if (setting_namespace != "org.freedesktop.appearance" || key != "color-scheme") {
    return std::nullopt;
  }
  switch (value) {
    case 0:
      return ColorScheme::no_preference;
    case 1:
      return ColorScheme::prefer_dark;
    case 2:
      return ColorScheme::prefer_light;
    default:
      return std::nullopt;
  }
}

}  // namespace vk::desktop
