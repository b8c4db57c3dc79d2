#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vk::desktop {

enum class ColorScheme { no_preference, prefer_dark, prefer_light };

// The colour scheme that a portal setting change announces, or nothing when the change
// is about another setting or carries a value the portal does not define.
std::optional<ColorScheme> color_scheme_change(std::string_view setting_namespace,
                                               std::string_view key, std::uint32_t value);

}  // namespace vk::desktop
