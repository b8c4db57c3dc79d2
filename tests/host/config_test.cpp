#include "config.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(ParseVersion, AcceptsSemanticVersionsOnly) {
  EXPECT_EQ(parse_version("0.0.1"), (Version{0, 0, 1}));
  EXPECT_EQ(parse_version("12.304.5"), (Version{12, 304, 5}));
  EXPECT_EQ(parse_version("1.2.3-beta.1"), (Version{1, 2, 3}));
  EXPECT_EQ(parse_version("1.2.3+build.7"), (Version{1, 2, 3}));
  EXPECT_EQ(parse_version("1.2.3-rc.1+sha.abc"), (Version{1, 2, 3}));
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "a.b.c", "1.2.3-", "1.2.3+", "1..3",
        " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.3-b@d", "99999999999.0.0"}) {
    EXPECT_EQ(parse_version(bad), std::nullopt) << bad;
  }
}

TEST(AppConfig, HoldsTheCompiledIdentity) {
  const std::optional<AppConfig> config = make_app_config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->product_name, "Vorn Keldra");
  EXPECT_EQ(config->version, (Version{0, 0, 1}));
  // Renaming the identifier would orphan every user's stored session.
  EXPECT_EQ(config->identifier, "com.vornkeldra.app");
  EXPECT_EQ(config->package_name, "vorn-keldra");
  EXPECT_EQ(config->main_window.label, "main");
  EXPECT_EQ(config->main_window.title, "Vorn Keldra");
  EXPECT_EQ(config->main_window.width, 900);
  EXPECT_EQ(config->main_window.height, 640);
  EXPECT_EQ(config->start_url, "vornkeldra://localhost/");
}

}  // namespace
}  // namespace vk
