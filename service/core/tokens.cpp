/*
 * Creates, hashes and parses session tokens with libsodium. new_token encodes fresh random bytes
 * as URL-safe base64. hash_token turns a token into its generic-hash digest. bearer_token pulls
 * the token out of an Authorization header, so a received token can be hashed the same way as a
 * new one.
 */
#include "tokens.hpp"

#include <sodium.h>

namespace vk::service {

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length includes the terminating NUL, so the string is one byte too long until the
  // resize cuts it at that NUL.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(text.find('\0'));
  // Clears the raw random bytes from the stack once they are encoded.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

// No key is used, so the same token always gives the same digest and can be found by it.
TokenHash hash_token(std::string_view token) {
  TokenHash digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return digest;
}

std::string_view bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // The header must be longer than the scheme, so "Bearer " alone yields nothing. The scheme
  // comparison lowers A-Z first, so "Bearer" and "BEARER" both match.
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = authorization[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return {};
  }
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return token;
}

}  // namespace vk::service
