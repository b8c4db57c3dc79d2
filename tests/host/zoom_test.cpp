#include "zoom.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vk {
namespace {

TEST(Zoom, StoredTextGivesALevelWithin80To200AndAnythingElse100) {
  struct Case {
    const char* text;
    double level;
  };
  const Case cases[] = {
      {"125\n", 1.25},
      {"80", 0.8},
      {"200", 2.0},
      {"  150 \r\n", 1.5},
      // Out of range: the nearer end.
      {"500", 2.0},
      {"79", 0.8},
      {"0", 0.8},
      {"-150", 0.8},
      // Damaged or hand-edited into something that is not a level.
      {"", 1.0},
      {"\n", 1.0},
      {"1.25", 1.0},
      {"125%", 1.0},
      {"12 5", 1.0},
      {"+125", 1.0},
      {"abc", 1.0},
      {"nan", 1.0},
      {"inf", 1.0},
      {"99999999999999999999999", 1.0},
      {"125\n125\n", 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(zoom_from_text(c.text), c.level) << '"' << c.text << '"';
  }
  EXPECT_DOUBLE_EQ(zoom_from_text(std::string("12\0"
                                              "5",
                                              4)),
                   1.0);
}

TEST(Zoom, StepsStayWithin80To200AndRoundTripThroughTheText) {
  double level = kZoomDefault;
  std::vector<double> up;
  for (int i = 0; i < 10; ++i) up.push_back(level = next_zoom(level, ZoomStep::in));
  EXPECT_EQ(up, (std::vector<double>{1.1, 1.25, 1.5, 1.75, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0}));
  std::vector<double> down;
  for (int i = 0; i < 8; ++i) down.push_back(level = next_zoom(level, ZoomStep::out));
  EXPECT_EQ(down, (std::vector<double>{1.75, 1.5, 1.25, 1.1, 1.0, 0.9, 0.8, 0.8}));
  EXPECT_DOUBLE_EQ(next_zoom(1.75, ZoomStep::reset), 1.0);
  // Between stops (a hand-edited 133 %): to the next stop that way.
  EXPECT_DOUBLE_EQ(next_zoom(1.33, ZoomStep::in), 1.5);
  EXPECT_DOUBLE_EQ(next_zoom(1.33, ZoomStep::out), 1.25);

  for (double stop : {0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0}) {
    EXPECT_DOUBLE_EQ(zoom_from_text(zoom_text(stop)), stop) << zoom_text(stop);
  }
  EXPECT_EQ(zoom_text(1.25), "125\n");
  EXPECT_EQ(zoom_text(9.0), "200\n");
}

class ZoomFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vk-zoom-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& text) { std::ofstream(dir_ / "zoom", std::ios::binary) << text; }

  std::filesystem::path dir_;
};

TEST_F(ZoomFile, SavedLevelLoadsAgainAndReplacesTheOldOneWholly) {
  const auto file = dir_ / "zoom";
  EXPECT_DOUBLE_EQ(load_zoom(file), 1.0);  // never saved
  ASSERT_EQ(save_zoom(file, 1.5), std::nullopt);
  EXPECT_DOUBLE_EQ(load_zoom(file), 1.5);
  ASSERT_EQ(save_zoom(file, 0.9), std::nullopt);
  EXPECT_DOUBLE_EQ(load_zoom(file), 0.9);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(ZoomFile, DamagedOrForeignFilesGive100) {
  const auto file = dir_ / "zoom";
  write(std::string(100, '1'));  // too long to be ours, though digits
  EXPECT_DOUBLE_EQ(load_zoom(file), 1.0);
  write("\xff\xfe garbage");
  EXPECT_DOUBLE_EQ(load_zoom(file), 1.0);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a folder where the file should be
  EXPECT_DOUBLE_EQ(load_zoom(file), 1.0);
}

TEST_F(ZoomFile, AFailedSaveSaysWhereAndLeavesNothingBehind) {
  // A folder that is not there.
  const auto lost = dir_ / "gone" / "zoom";
  const auto missing = save_zoom(lost, 1.25);
  ASSERT_NE(missing, std::nullopt);
  EXPECT_NE(missing->find(lost.string()), std::string::npos) << *missing;
  // A folder where the file should be: the rename fails once the new text is written.
  const auto file = dir_ / "zoom";
  std::filesystem::create_directory(file);
  const auto blocked = save_zoom(file, 1.25);
  ASSERT_NE(blocked, std::nullopt);
  EXPECT_NE(blocked->find(file.string()), std::string::npos) << *blocked;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zoom.new"));
}

}  // namespace
}  // namespace vk
