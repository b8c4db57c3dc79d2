#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk::app_origin {

// The whole of `compressed` decoded; nothing when it is not one complete Brotli stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace vk::app_origin
