#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vk {

// The window's zoom, as WebKit's zoom level: 1.0 is 100 %.
inline constexpr double kZoomMin = 0.8;
inline constexpr double kZoomMax = 2.0;
inline constexpr double kZoomDefault = 1.0;

enum class ZoomStep { in, out, reset };

// The level one step in or out from `current`, along the usual stops between 80 % and
// 200 %; a level between two stops moves to the next one in that direction.
double next_zoom(double current, ZoomStep step);

// The stored text of a level: whole percent and a newline ("125\n").
std::string zoom_text(double level);

// The level a stored text names. Whole percent, surrounding white space allowed; a
// number outside 80–200 is taken to the nearer end. Anything else (a damaged or
// hand-edited file) is 100 %.
double zoom_from_text(std::string_view text);

// The level kept in `file`; 100 % when it is missing, unreadable, too long or damaged.
double load_zoom(const std::filesystem::path& file);

// Writes the level to `file` through a file beside it and a rename, so that a crash
// leaves the old level or the new one and never half of one. The error text on failure.
std::optional<std::string> save_zoom(const std::filesystem::path& file, double level);

}  // namespace vk
