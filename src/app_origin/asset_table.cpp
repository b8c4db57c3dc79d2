#include "app_origin/asset_table.hpp"

#include <algorithm>
#include <limits>

namespace vk::app_origin {

PerfectHash build_perfect_hash(std::span<const std::string_view> keys) {
  PerfectHash result;
  if (keys.empty() || keys.size() >= std::numeric_limits<std::uint16_t>::max()) return result;
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return result;

  // A load factor of at most a quarter keeps the expected number of tries small.
  std::size_t size = 1;
  while (size < keys.size() * 4) size <<= 1;

  for (;;) {
    for (std::uint32_t seed = 0; seed < 4096; ++seed) {
      std::vector<std::uint16_t> slots(size, 0);
      bool clash = false;
      for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
        std::uint16_t& slot = slots[asset_hash(keys[i], seed) & (size - 1)];
        if (slot != 0) {
          clash = true;
        } else {
          slot = static_cast<std::uint16_t>(i + 1);
        }
      }
      if (!clash) {
        result.seed = seed;
        result.slots = std::move(slots);
        return result;
      }
    }
    size <<= 1;
  }
}

}  // namespace vk::app_origin
