/*
 * Tests making tokens, hashing them, and reading a token out of an Authorization header value.
 */
#include "tokens.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vk::service {
namespace {

TEST(Tokens, Carry256RandomBitsInUrlSafeText) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string token = new_token();
    // At six bits a character, 256 bits need 43 characters, since 256 / 6 rounds up to 43.
    EXPECT_EQ(token.size(), 43u);  // 32 bytes, base64url, no padding
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << token;
    seen.insert(token);
  }
  // 200 distinct tokens out of 200 would catch a generator that repeats a value across calls.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Tokens, HashesAreStableAndDistinct) {
  EXPECT_EQ(hash_token("abc"), hash_token("abc"));
  EXPECT_NE(hash_token("abc"), hash_token("abd"));
  EXPECT_NE(hash_token(""), hash_token(" "));
}

TEST(Tokens, BearerHeaderParsing) {
  // The scheme is matched in any letter case and surrounding spaces are dropped. A missing space
  // after it ("Bearerabc") or another scheme gives an empty token.
  const std::pair<const char*, const char*> cases[] = {
      {"Bearer abc", "abc"},
      {"bearer abc", "abc"},
      {"BEARER  abc ", "abc"},
      {"Bearer ", ""},
      {"Bearer", ""},
      {"Basic abc", ""},
      {"", ""},
      {"Bearerabc", ""},
      {"Token abc", ""},
  };
  for (const auto& [header, token] : cases) EXPECT_EQ(bearer_token(header), token) << header;
}

}  // namespace
}  // namespace vk::service
