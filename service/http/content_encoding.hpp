#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vk::service {

enum class DecodeFailure { unknown_encoding, too_large, damaged };

struct DecodedBody {
  std::string bytes;
  std::optional<DecodeFailure> failure;
};

// Undoes a request body's Content-Encoding ("", "identity", "gzip" or "deflate"), never
// producing more than `limit` bytes: a small compressed body may unpack to gigabytes.
DecodedBody decode_body(std::string_view encoding, std::string body, std::size_t limit);

}  // namespace vk::service
