#include "data_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vk {
namespace {

constexpr std::string_view kId = "com.vornkeldra.app";

TEST(WebviewDataDir, FollowsTheXdgAndHomeRules) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> passwd;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absolute XDG_DATA_HOME", "/data/xdg", "/home/ada", "/home/pw",
       "/data/xdg/com.vornkeldra.app"},
      {"XDG_DATA_HOME with trailing slash", "/data/xdg/", "/home/ada", std::nullopt,
       "/data/xdg/com.vornkeldra.app"},
      {"relative XDG_DATA_HOME is ignored", "relative/xdg", "/home/ada", "/home/pw",
       "/home/ada/.local/share/com.vornkeldra.app"},
      {"empty XDG_DATA_HOME is ignored", "", "/home/ada", "/home/pw",
       "/home/ada/.local/share/com.vornkeldra.app"},
      {"unset XDG_DATA_HOME", std::nullopt, "/home/ada", "/home/pw",
       "/home/ada/.local/share/com.vornkeldra.app"},
      {"HOME unset: password database", std::nullopt, std::nullopt, "/home/pw",
       "/home/pw/.local/share/com.vornkeldra.app"},
      {"HOME unset, relative XDG_DATA_HOME", "rel", std::nullopt, "/home/pw",
       "/home/pw/.local/share/com.vornkeldra.app"},
      {"empty HOME counts as unset", std::nullopt, "", "/home/pw",
       "/home/pw/.local/share/com.vornkeldra.app"},
      {"no home at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"no home, but an absolute XDG_DATA_HOME", "/data/xdg", std::nullopt, std::nullopt,
       "/data/xdg/com.vornkeldra.app"},
  };
  for (const Case& c : cases) {
    const DataDirInputs inputs{c.xdg, c.home, [&] { return c.passwd; }};
    const std::optional<std::filesystem::path> dir = webview_data_dir(inputs, kId);
    const std::optional<std::string> got =
        dir ? std::optional<std::string>(dir->lexically_normal().string()) : std::nullopt;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(WebviewDataDir, AsksThePasswordDatabaseOnlyWhenHomeIsMissing) {
  int asked = 0;
  const auto passwd = [&]() -> std::optional<std::string> {
    ++asked;
    return "/home/pw";
  };
  webview_data_dir({std::nullopt, "/home/ada", passwd}, kId);
  webview_data_dir({"/data/xdg", std::nullopt, passwd}, kId);
  EXPECT_EQ(asked, 0);
  webview_data_dir({std::nullopt, std::nullopt, passwd}, kId);
  EXPECT_EQ(asked, 1);
}

class CreateDataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("vk-data-dir-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(CreateDataDir, CreatesMissingParentsAndAcceptsAnExistingDirectory) {
  const auto dir = root_ / "share" / "deeper" / "com.vornkeldra.app";
  EXPECT_EQ(create_data_dir(dir), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(create_data_dir(dir), std::nullopt);
}

TEST_F(CreateDataDir, ReportsAFileInTheWay) {
  std::ofstream(root_ / "share") << "not a directory";
  const std::optional<std::string> error = create_data_dir(root_ / "share" / "com.vornkeldra.app");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find((root_ / "share").string()), std::string::npos) << *error;

  std::ofstream(root_ / "taken") << "a file where the directory should be";
  EXPECT_TRUE(create_data_dir(root_ / "taken").has_value());
}

}  // namespace
}  // namespace vk
