// The compiled-in table must hold exactly the files of the UI build, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app_origin/bundle.hpp"
#include "app_origin/resolve.hpp"

namespace vk::app_origin {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

TEST(UiBundle, EveryFileOfTheUiBuildDecompressesToItsBytes) {
  const fs::path root = VK_UI_OUT_DIR;
  ASSERT_TRUE(fs::is_directory(root)) << root;

  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::string key(1, '/');
    key += item.path().lexically_relative(root).generic_string();
    on_disk.insert(key);
    const std::optional<std::string> stored = lookup_asset(ui_bundle(), key);
    ASSERT_TRUE(stored.has_value()) << key << " is missing from the compiled table";
    EXPECT_TRUE(*stored == read_file(item.path())) << key << " differs from the UI build";
  }

  std::set<std::string> compiled;
  for (const AssetEntry& entry : ui_bundle().entries()) compiled.emplace(entry.key);
  EXPECT_EQ(compiled, on_disk);
  EXPECT_TRUE(compiled.contains("/index.html"));
}

TEST(UiBundle, EveryFileIsServedUnderItsOwnTypeAndBytes) {
  // What the webview needs to run each kind of file; a file of another kind is served by
  // the general rules and is not checked here.
  const std::map<std::string, std::string> type_of_kind{
      {".html", "text/html"},    {".js", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"},
      {".png", "image/png"},     {".woff2", "application/font-woff"},
      {".svg", "image/svg+xml"}, {".txt", "text/plain"},
  };
  int checked = 0;
  for (const AssetEntry& entry : ui_bundle().entries()) {
    const std::string key(entry.key);
    const auto kind = type_of_kind.find(fs::path(key).extension().string());
    if (kind == type_of_kind.end()) continue;
    const Response response = resolve_request("vornkeldra://localhost" + key, ui_bundle());
    EXPECT_EQ(response.status, 200) << key;
    EXPECT_EQ(response.content_type, kind->second) << key;
    EXPECT_TRUE(response.body == lookup_asset(ui_bundle(), key)) << key;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(UiBundle, StartPageAnswersAsHtml) {
  const Response response = resolve_request("vornkeldra://localhost/", ui_bundle());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/html");
  EXPECT_EQ(resolve_request("vornkeldra://localhost/dashboard", ui_bundle()), response);
}

}  // namespace
}  // namespace vk::app_origin
