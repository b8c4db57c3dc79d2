#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vk {

inline constexpr int kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

// icons/32x32.png as 8-bit RGBA rows, decoded when the host is built.
extern const std::array<std::uint8_t, kWindowIconBytes> kWindowIconRgba;

}  // namespace vk
