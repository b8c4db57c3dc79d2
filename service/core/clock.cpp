/*
 * Reads the system clock in epoch milliseconds, and chooses between an injected clock and that
 * default.
 */
#include "clock.hpp"

#include <chrono>

namespace vk::service {

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

WallClock or_system_clock(WallClock clock) { return clock ? std::move(clock) : system_now_ms; }

}  // namespace vk::service
