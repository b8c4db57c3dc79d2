/*
 * Tests the input checks behind sign-up, login and profile changes. They cover username and e-mail
 * patterns, UUID device ids, lengths counted in UTF-16 units, trimming, graduation-year bounds and
 * which error is reported first.
 */
#include "validation.hpp"

#include <gtest/gtest.h>

namespace vk::service {
namespace {

TEST(Validation, UsernamesFollowTheFormPattern) {
  // Usernames are 3 to 32 ASCII letters, digits or underscores; the last two rows sit on either
  // side of 32. Hyphens, spaces, dots, non-ASCII letters and a trailing newline are all refused.
  const std::pair<const char*, bool> cases[] = {
      {"abc", true},
      {"A_1", true},
      {"___", true},
      {"ab", false},
      {"", false},
      {"ada-quill", false},
      {"ada quill", false},
      {"ada.quill", false},
      {"adá", false},
      {"abc\n", false},
      {"x' OR 1=1", false},
      {"abcdefghijklmnopqrstuvwxyz012345", true},  // 32
      {"abcdefghijklmnopqrstuvwxyz0123456", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_username(text), valid) << text;
}

TEST(Validation, EmailAddressesFollowTheHtmlInputRule) {
  // The local part takes the symbols in the fourth row, but no quotes and no non-ASCII. Each host
  // label must start and end with a letter or digit, with no underscore, no empty label and no
  // trailing dot.
  const std::pair<const char*, bool> cases[] = {
      {"ada@example.com", true},
      {"a@b", true},  // an e-mail input accepts a bare host name
      {"o'brien+tag@mail.example.co.uk", true},
      {"x!#$%&'*+/=?^_`{|}~-@host-name.example", true},
      {"ada@", false},
      {"@example.com", false},
      {"ada@@example.com", false},
      {"ada example@example.com", false},
      {"ada@example..com", false},
      {"ada@.example.com", false},
      {"ada@example.com.", false},
      {"ada@-example.com", false},
      {"ada@example-.com", false},
      {"ada@exa_mple.com", false},
      {"\"ada\"@example.com", false},
      {"adá@example.com", false},
      {"ada@example.com\r\nBcc: x@y", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_email(text), valid) << text;
  // The longest host label accepted is 63 characters, so "b" repeated 63 times passes and 64
  // fails.
  EXPECT_TRUE(is_valid_email("a@" + std::string(63, 'b') + ".com"));
  EXPECT_FALSE(is_valid_email("a@" + std::string(64, 'b') + ".com"));
}

TEST(Validation, DeviceIdsAreUuids) {
  EXPECT_TRUE(is_uuid("6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
  EXPECT_TRUE(is_uuid("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
  // The refused forms are: no hyphens, one hex digit short, one too many, underscores as
  // separators, a non-hex 'g', and braces around the id.
  for (const char* bad :
       {"", "6f1c2b3a4d5e4f608a7b9c0d1e2f3a4b", "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4",
        "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4bb", "6f1c2b3a_4d5e_4f60_8a7b_9c0d1e2f3a4b",
        "gf1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b", "{6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4}"}) {
    EXPECT_FALSE(is_uuid(bad)) << bad;
  }
}

TEST(Validation, LengthsCountAsAWebFormCounts) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("é"), 1u);  // two bytes, one unit
  EXPECT_EQ(utf16_length("€"), 1u);  // three bytes, one unit
  EXPECT_EQ(utf16_length("😀"), 2u);  // four bytes, a surrogate pair
  // So a password of four emoji has the eight characters a form asks for.
  auto input = parse_signup({{"name", "A"},
                             {"username", "abc"},
                             {"email", "a@b.c"},
                             {"password", "😀😀😀😀"},
                             {"graduationYear", 2000},
                             {"country", "Other"}});
  // This passes only if the password length is measured in UTF-16 units. Counting code points
  // would give 4, and counting bytes would give 16.
  EXPECT_TRUE(input.ok());
}

TEST(Validation, SignUpTrimsTheNameAndAddressButNotThePassword) {
  // The name and e-mail lose leading and trailing spaces, while the password is kept byte for
  // byte.
  auto input = parse_signup({{"name", "  Ada  "},
                             {"username", "ada"},
                             {"email", " ada@example.com "},
                             {"password", "  spaced  "},
                             {"graduationYear", 2000.0},
                             {"country", "Other"}});
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(input->name, "Ada");
  EXPECT_EQ(input->email, "ada@example.com");
  EXPECT_EQ(input->password, "  spaced  ");
  // A JSON 2000.0 is accepted and stored as the integer 2000.
  EXPECT_EQ(input->graduation_year, 2000);
}

TEST(Validation, ReportsTheFirstViolationInFormOrder) {
  // All three given fields are bad and three others are missing, yet the error names only "name"
  // under details["field"], the first in form order.
  auto input = parse_signup({{"name", ""}, {"username", "x"}, {"email", "bad"}});
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.error().details["field"], "name");
}

TEST(Validation, GraduationYearBoundsAndForms) {
  // Whole years from 1950 to 2100 inclusive pass, whether sent as a JSON integer or as a float
  // with no fraction. Fractions, strings, booleans, an unsigned value beyond the signed 64-bit
  // range, and 1e300 all fail. So the conversion must not wrap or overflow.
  const std::pair<nlohmann::json, bool> cases[] = {
      {1950, true},
      {2100, true},
      {1949, false},
      {2101, false},
      {2000.0, true},
      {2000.5, false},
      {-2000, false},
      {"2000", false},
      {true, false},
      {nullptr, false},
      {18446744073709551615ull, false},
      {1e300, false},
  };
  for (const auto& [year, valid] : cases) {
    auto changes = parse_profile_changes({{"graduationYear", year}});
    // A null year is checked on its own because its refusal comes from the update being empty, not
    // from the year bounds.
    if (year.is_null()) {
      EXPECT_FALSE(changes.ok());  // nothing to update at all
      continue;
    }
    EXPECT_EQ(changes.ok(), valid) << year;
  }
}

TEST(Validation, LoginNormalisesTheDevice) {
  // Login trims the name or address, lowercases the device id, and replaces a label of only spaces
  // with "Unknown device".
  auto input = parse_login({{"emailOrUsername", " ada "},
                            {"password", "x"},
                            {"deviceId", "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B"},
                            {"deviceLabel", "   "}});
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(input->email_or_username, "ada");
  EXPECT_EQ(input->device_id, "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  EXPECT_EQ(input->device_label, "Unknown device");
}

}  // namespace
}  // namespace vk::service
