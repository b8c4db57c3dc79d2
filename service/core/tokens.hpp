#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vk::service {

// What the database keeps instead of a token: an unkeyed BLAKE2b-256 digest. A token has
// 256 random bits, so a fast hash is enough to make a stolen database useless.
using TokenHash = std::array<std::uint8_t, 32>;

// 32 bytes from the system's CSPRNG, base64url without padding (43 characters).
std::string new_token();
TokenHash hash_token(std::string_view token);

// The token of "Authorization: Bearer <token>", or an empty view when the header
// carries none.
std::string_view bearer_token(std::string_view authorization);

}  // namespace vk::service
