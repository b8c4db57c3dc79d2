#include "config.hpp"

#include <charconv>

#include "project_settings.hpp"

namespace vk {
namespace {

// Parses a number without leading zeros (semantic versioning forbids them).
std::optional<unsigned> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier_list(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty()) return false;
    for (const char c : part) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!is_identifier_list(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    if (!is_identifier_list(text.substr(dash + 1))) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, first));
  const auto minor = parse_number(text.substr(first + 1, second - first - 1));
  const auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

std::optional<AppConfig> make_app_config() {
  const std::optional<Version> version = parse_version(project::kVersion);
  if (!version) return std::nullopt;
  return AppConfig{
      .product_name = "Vorn Keldra",
      .version_text = project::kVersion,
      .version = *version,
      .identifier = "com.vornkeldra.app",
      .package_name = "vorn-keldra",
      .description = "Vorn Keldra cross-platform study client",
      .main_window =
          {.label = "main", .title = "Vorn Keldra", .width = 900, .height = 640, .resizable = true},
      .start_url = VK_DEV_BUILD ? project::kDevServerStartUrl : project::kAppStartUrl,
  };
}

}  // namespace vk
