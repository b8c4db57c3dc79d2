#pragma once

#include <string>
#include <string_view>

namespace vk::app_origin {

// Decodes every "%XX" with two hex digits into its byte; a "%" without two hex digits
// after it stays as it is. The result is raw bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// Returns `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
// Valid UTF-8 comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vk::app_origin
