/*
 * Steps, formats, parses, loads and saves the window's zoom level. next_zoom walks the fixed stop
 * list, and zoom_text and zoom_from_text convert between a level and whole-percent text. load_zoom
 * reads a bounded file into zoom_from_text, and save_zoom writes zoom_text through a temporary
 * file and a rename. Levels are clamped to kZoomMin..kZoomMax, and bad input falls back to
 * kZoomDefault.
 */
#include "zoom.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

namespace vk {
namespace {

// A stop every 10 % near 100 %, wider apart above, as browsers step.
constexpr std::array<double, 8> kStops = {0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};
constexpr double kSame = 0.005;  // levels this close are one stop

// Nothing that names a level is longer; a longer file is not ours.
constexpr std::size_t kMaxFileBytes = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

double clamp_level(double level) { return std::clamp(level, kZoomMin, kZoomMax); }

std::string errno_text() { return std::strerror(errno); }

}  // namespace

double next_zoom(double current, ZoomStep step) {
  if (step == ZoomStep::reset || !std::isfinite(current)) return kZoomDefault;
  const double level = clamp_level(current);
  if (step == ZoomStep::in) {
    for (double stop : kStops) {
      // kSame stops a level just off a stop from landing on that stop. From 0.997, shown as 100 %,
      // a step in needs a stop above 1.002, so it gives 1.1 and not 1.0.
      if (stop > level + kSame) return stop;
    }
    return kZoomMax;
  }
  for (auto stop = kStops.rbegin(); stop != kStops.rend(); ++stop) {
    // Searching from the top gives the largest stop below the level. At or under 0.8 no stop
    // qualifies, so kZoomMin is returned.
    if (*stop < level - kSame) return *stop;
  }
  return kZoomMin;
}

std::string zoom_text(double level) {
  const long percent = std::lround(clamp_level(level) * 100.0);
  return std::to_string(percent) + "\n";
}

double zoom_from_text(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // Nine characters keep the number well inside long's range. from_chars accepts a leading minus,
  // so "-5" parses and clamps to 0.8, while "+5" or "12.5" fall back to the default.
  if (text.empty() || text.size() > 9) return kZoomDefault;
  long percent = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
  if (error != std::errc() || end != text.data() + text.size()) return kZoomDefault;
  return clamp_level(static_cast<double>(percent) / 100.0);
}

double load_zoom(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return kZoomDefault;
  // One byte more than the limit is requested, so a read of 65 bytes shows that the file is longer
  // than kMaxFileBytes.
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxFileBytes || in.bad()) return kZoomDefault;
  text.resize(got);
  return zoom_from_text(text);
}

std::optional<std::string> save_zoom(const std::filesystem::path& file, double level) {
  const std::string text = zoom_text(level);
  const std::filesystem::path temporary = file.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return temporary.string() + ": " + errno_text();
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The data is flushed before the rename, so after a crash the file's name never points at
  // contents that were not written.
  written = ::fsync(fd) == 0 && written;
  // errno is captured before close, which may overwrite it, so the reported text is the write or
  // fsync error.
  const std::string write_error = written ? "" : errno_text();
  if (::close(fd) != 0 && written) return temporary.string() + ": " + errno_text();
  if (!written) {
    ::unlink(temporary.c_str());
    return temporary.string() + ": " + write_error;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const std::string error = errno_text();
    ::unlink(temporary.c_str());
    return file.string() + ": " + error;
  }
  return std::nullopt;
}

}  // namespace vk
