#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vk::service {

// Whole lines to one stream, never interleaved, written by a thread of its own so that
// a reader who stops reading (a full pipe, a paused terminal) never holds up an answer.
// When the queue is full, lines are dropped and their number is told in a later line.
class Log {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit Log(std::FILE* out, std::size_t capacity = kDefaultCapacity);
  // Writes what is queued, giving up after half a second on a reader that does not read.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Never blocks on the stream.
  void line(std::string_view text);
  // Waits (at most `limit`) until every line queued so far is written; false on timeout.
  bool flush(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::thread writer_;
};

// A request path as it may be logged: control and non-ASCII bytes percent-encoded (so
// a path cannot forge log lines) and long paths cut short.
std::string loggable_path(std::string_view path);

// "2025-03-04T10:15:00.123Z"
std::string utc_timestamp(std::int64_t unix_ms);

}  // namespace vk::service
