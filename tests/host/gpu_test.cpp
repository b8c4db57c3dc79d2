#include "desktop/gpu.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace vk::desktop {
namespace {

namespace fs = std::filesystem;

class GpuRenderNode : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vk-gpu-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path dri() const { return root_ / "dri"; }

  // A /dev/dri stand-in holding the given entries (plain files stand in for devices).
  void make_dri(std::initializer_list<const char*> entries) {
    fs::create_directories(dri());
    for (const char* entry : entries) std::ofstream(dri() / entry).put('\0');
  }

  fs::path root_;
};

TEST_F(GpuRenderNode, IsFoundOnlyWhenARenderDeviceIsThere) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> entries;
    bool expected;
  };
  const Case cases[] = {
      {"a GPU: primary and render node", {"card0", "renderD128"}, true},
      {"two GPUs", {"card0", "card1", "renderD128", "renderD129"}, true},
      {"a display-only device (simpledrm) has no render node", {"card0"}, false},
      {"an empty folder", {}, false},
      {"a name that only contains the prefix", {"card0", "by-renderD128"}, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dri());
    make_dri(c.entries);
    EXPECT_EQ(has_gpu_render_node(dri()), c.expected) << c.name;
  }
}

TEST_F(GpuRenderNode, AMissingDeviceFolderMeansNone) {
  EXPECT_FALSE(has_gpu_render_node(root_ / "no-such-folder"));
  EXPECT_FALSE(has_gpu_render_node(""));
}

TEST_F(GpuRenderNode, ANodeThatCannotBeOpenedCountsAsNone) {
  // A node whose device is gone (a stale link) cannot be opened even by root.
  make_dri({"card0"});
  fs::create_symlink(root_ / "gone", dri() / "renderD128");
  EXPECT_FALSE(has_gpu_render_node(dri()));

  // One node that cannot be opened does not hide a good one beside it.
  make_dri({"renderD129"});
  EXPECT_TRUE(has_gpu_render_node(dri()));
}

TEST_F(GpuRenderNode, ANodeTheUserMayNotOpenReadWriteCountsAsNone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any file, whatever its mode";
  struct Case {
    const char* name;
    fs::perms mode;
  };
  // Mesa opens the node for reading and writing; read-only is as good as nothing.
  const Case cases[] = {{"no access", fs::perms::none}, {"read-only", fs::perms::owner_read}};
  for (const Case& c : cases) {
    fs::remove_all(dri());
    make_dri({"card0", "renderD128"});
    fs::permissions(dri() / "renderD128", c.mode);
    EXPECT_FALSE(has_gpu_render_node(dri())) << c.name;
  }
}

}  // namespace
}  // namespace vk::desktop
