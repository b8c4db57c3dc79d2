#include "app_origin/decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vk::app_origin {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(PercentDecode, DecodesHexPairsAndKeepsEverythingElse) {
  const Case cases[] = {
      {"", ""},
      {"/dashboard", "/dashboard"},
      {"/%5Fapp", "/_app"},
      {"/%5fapp", "/_app"},  // lower-case hex
      {"/a%20b", "/a b"},
      {"%2F%2f", "//"},  // encoded separators become plain ones
      {"%00", std::string(1, '\0')},
      {"%FF", "\xFF"},       // raw byte, not yet UTF-8
      {"100%", "100%"},      // "%" at the end
      {"%4", "%4"},          // one digit only
      {"%zz%4g", "%zz%4g"},  // not hex
      {"%%41", "%A"},        // the first "%" has no digits, the second does
      {"%C3%A9", "\xC3\xA9"},
      {"+", "+"},  // no form decoding
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

TEST(Utf8Lossy, KeepsValidTextAndReplacesEachMaximalInvalidRun) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},         // truncated at the end
      {"\xC3(", fffd + "("},  // bad continuation
      {"\xE2\x80", fffd},     // truncated three-byte sequence: one U+FFFD
      {"\xE2\x80(", fffd + "("},
      {"\xC0\x80", fffd + fffd},                        // overlong lead bytes are never valid
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // UTF-16 surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"\xF0\x9F\x98", fffd},
      {"\x80\x80", fffd + fffd},  // stray continuation bytes
      {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
      {fffd, fffd},  // an existing U+FFFD passes through
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vk::app_origin
