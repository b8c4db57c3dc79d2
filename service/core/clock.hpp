#pragma once

#include <cstdint>
#include <functional>

namespace vk::service {

// The wall clock in milliseconds since the epoch. Every rule that depends on the time
// reads one of these, handed down from the settings, so that tests move time instead of
// waiting for it.
using WallClock = std::function<std::int64_t()>;

std::int64_t system_now_ms();

// `clock`, or the system's when it is empty.
WallClock or_system_clock(WallClock clock);

}  // namespace vk::service
