#pragma once

#include <optional>
#include <string_view>

namespace vk {

struct Version {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;

  friend bool operator==(const Version&, const Version&) = default;
};

// "MAJOR.MINOR.PATCH" with optional "-pre" and "+build" parts, as semantic versioning
// writes it; nothing when the text is not such a version.
std::optional<Version> parse_version(std::string_view text);

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  int width = 0;
  int height = 0;
  bool resizable = true;
};

// Everything the host knows about itself; compiled in, never read from disk.
struct AppConfig {
  std::string_view product_name;
  std::string_view version_text;
  Version version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
  WindowConfig main_window;
  std::string_view start_url;
};

// The configuration record, with its version text parsed; nothing when the compiled
// version text is malformed.
std::optional<AppConfig> make_app_config();

}  // namespace vk
