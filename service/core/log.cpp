#include "log.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <utility>

namespace vk::service {

struct Log::Queue {
  Queue(std::FILE* stream, std::size_t limit) : out(stream), capacity(limit) {}

  std::FILE* out;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::uint64_t queued = 0;   // lines accepted so far
  std::uint64_t written = 0;  // of those, lines handed to the stream
  std::uint64_t dropped = 0;  // not yet told
  bool stopping = false;
  bool finished = false;
  bool idle = false;  // the writer waits for lines: only then does a new one need to wake it

  void write_all() {
    std::unique_lock lock(mutex);
    for (;;) {
      idle = true;
      changed.wait(lock, [&] { return stopping || !lines.empty() || dropped > 0; });
      idle = false;
      if (lines.empty() && dropped == 0) break;  // stopping, and nothing left
      std::deque<std::string> batch;
      batch.swap(lines);
      std::uint64_t lost = std::exchange(dropped, 0);
      lock.unlock();
      // Lines are dropped only while the queue is full, so every line of this batch was
      // queued before the ones the count stands for.
      for (const std::string& text : batch) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fputc('\n', out);
      }
      if (lost > 0) {
        std::fprintf(out, "log: %llu lines dropped while the output was not being read\n",
                     static_cast<unsigned long long>(lost));
      }
      std::fflush(out);
      lock.lock();
      written += batch.size();
      changed.notify_all();
    }
    finished = true;
    changed.notify_all();
  }
};

Log::Log(std::FILE* out, std::size_t capacity)
    : queue_(std::make_shared<Queue>(out, std::max<std::size_t>(1, capacity))) {
  if (out == nullptr) return;
  // The thread shares the queue, so that a writer stuck on a dead reader may outlive us.
  writer_ = std::thread([queue = queue_] { queue->write_all(); });
}

Log::~Log() {
  if (!writer_.joinable()) return;
  std::unique_lock lock(queue_->mutex);
  queue_->stopping = true;
  queue_->changed.notify_all();
  bool done = queue_->changed.wait_for(lock, std::chrono::milliseconds(500),
                                       [&] { return queue_->finished; });
  lock.unlock();
  if (done) {
    writer_.join();
  } else {
    writer_.detach();  // blocked in a write nobody reads; the process may end without it
  }
}

void Log::line(std::string_view text) {
  if (queue_->out == nullptr) return;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->lines.size() >= queue_->capacity) {
      ++queue_->dropped;
      return;
    }
    queue_->lines.emplace_back(text);
    ++queue_->queued;
    if (!queue_->idle) return;
  }
  queue_->changed.notify_all();
}

bool Log::flush(std::chrono::milliseconds limit) {
  if (queue_->out == nullptr) return true;
  std::unique_lock lock(queue_->mutex);
  const std::uint64_t target = queue_->queued;
  return queue_->changed.wait_for(lock, limit, [&] { return queue_->written >= target; });
}

std::string loggable_path(std::string_view path) {
  constexpr std::size_t kMaxLength = 200;
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (out.size() >= kMaxLength) {
      out += "…";
      break;
    }
    if (c < 0x21 || c >= 0x7f || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string utc_timestamp(std::int64_t unix_ms) {
  std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 32> text{};
  std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::array<char, 8> millis{};
  std::snprintf(millis.data(), millis.size(), ".%03dZ", static_cast<int>(unix_ms % 1000));
  return std::string(text.data(), n) + millis.data();
}

}  // namespace vk::service
