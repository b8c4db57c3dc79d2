#include "countries.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace vk::service {
namespace {

// The forms send the names they list; a name the service does not list is refused, so
// both copies of the list must match name for name.
TEST(Countries, TheServiceListsExactlyTheNamesTheFormsOffer) {
  std::ifstream in(VK_UI_COUNTRIES);
  ASSERT_TRUE(in) << "cannot read " << VK_UI_COUNTRIES;
  std::stringstream source;
  source << in.rdbuf();
  std::string text = source.str();
  std::regex quoted("^\\s+'([^']+)',$", std::regex::multiline);
  std::vector<std::string> ui;
  for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
    ui.push_back((*it)[1]);
  }
  ASSERT_EQ(ui.size(), kCountryCount);
  for (std::size_t i = 0; i < kCountryCount; ++i) EXPECT_EQ(country_list()[i], ui[i]) << i;
}

TEST(Countries, MembershipIsExact) {
  EXPECT_TRUE(is_listed_country("United States"));
  EXPECT_TRUE(is_listed_country("Other"));
  EXPECT_FALSE(is_listed_country("united states"));
  EXPECT_FALSE(is_listed_country("United States "));
  EXPECT_FALSE(is_listed_country(""));
  EXPECT_EQ(country_list().front(), "Afghanistan");
  EXPECT_EQ(country_list().back(), "Other");
}

}  // namespace
}  // namespace vk::service
