#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace vk::service {

// Whole lines to one stream, never interleaved between threads, flushed at once so a
// person watching the terminal (or a test reading the file) sees them as they happen.
class Log {
 public:
  explicit Log(std::FILE* out) : out_(out) {}

  void line(std::string_view text);

 private:
  std::FILE* out_;
  std::mutex mutex_;
};

// A request path as it may be logged: control and non-ASCII bytes percent-encoded (so
// a path cannot forge log lines) and long paths cut short.
std::string loggable_path(std::string_view path);

// "2025-03-04T10:15:00.123Z"
std::string utc_timestamp(std::int64_t unix_ms);

}  // namespace vk::service
