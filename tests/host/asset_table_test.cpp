/*
 * Checks the asset table and lookup. Each stored key is found only by its exact bytes, the perfect
 * hash gives every key its own slot in a power-of-two array, and lookup_asset returns decompressed
 * bodies or nothing. Tables are built by OwnedTable from key and body pairs. The damaged-data test
 * passes compress=false with hand-made bodies.
 */
#include "app_origin/asset_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_origin/resolve.hpp"
#include "test_table.hpp"

namespace vk::app_origin {
namespace {

using vk::testing::OwnedTable;

TEST(AssetTable, FindsEveryKeyExactlyAndNothingElse) {
  const OwnedTable owned({{"/index.html", "start"},
                          {"/favicon.png", "icon"},
                          {"/_app/version.json", "{}"},
                          {"/_app/immutable/entry/start.BCd6uZho.js", "js"}});
  const AssetTable& table = owned.table();

  for (const AssetEntry& entry : table.entries()) {
    // Each key must come back as its own entry, not merely as some entry that is not null.
    const AssetEntry* found = table.find(entry.key);
    ASSERT_NE(found, nullptr) << entry.key;
    EXPECT_EQ(found->key, entry.key);
  }
  // Near misses: case, a trailing or missing slash, a missing leading slash, a prefix,
  // a longer key, an embedded NUL.
  for (const std::string& near_miss : std::vector<std::string>{
           "/Index.html", "/INDEX.HTML", "index.html", "/index.html/", "/index.htm", "/index.html5",
           "//index.html", "/favicon.png ", "/_app/version.json?x",
           std::string("/index.html\0", 12), "", "/"}) {
    // The NUL near miss is built with an explicit length of 12, so the string keeps that byte. A
    // lookup that stopped at the NUL would match the index key.
    EXPECT_EQ(table.find(near_miss), nullptr) << near_miss;
  }
}

TEST(AssetTable, EmptyTableFindsNothing) {
  const AssetTable empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
  EXPECT_TRUE(empty.entries().empty());
}

TEST(AssetTable, PerfectHashPlacesManyKeysWithoutClashes) {
  std::vector<std::string> storage;
  for (int i = 0; i < 2000; ++i) storage.push_back("/_app/immutable/chunks/c" + std::to_string(i));
  std::vector<std::string_view> keys(storage.begin(), storage.end());
  const PerfectHash hash = build_perfect_hash(keys);
  ASSERT_FALSE(hash.slots.empty());
  // x & (x - 1) is zero only for a power of two, given a non-empty array. The mask on the next
  // line needs this to act as a modulus.
  EXPECT_EQ(hash.slots.size() & (hash.slots.size() - 1), 0u) << "slot count is a power of two";

  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint16_t slot = hash.slots[asset_hash(keys[i], hash.seed) & (hash.slots.size() - 1)];
    // A slot holds the key's index plus one, so the first key's slot holds 1. All 2000 indices fit
    // the 16-bit slot type.
    ASSERT_EQ(slot, i + 1) << keys[i];
  }
}

TEST(AssetTable, PerfectHashRefusesRepeatedKeysAndEmptyInput) {
  const std::vector<std::string_view> repeated{"/a", "/b", "/a"};
  // Repeated keys cannot each have their own slot, so the builder returns an empty slot list, the
  // same result as for no keys.
  EXPECT_TRUE(build_perfect_hash(repeated).slots.empty());
  EXPECT_TRUE(build_perfect_hash({}).slots.empty());
}

TEST(AssetLookup, ReturnsTheDecompressedBytesOrNothing) {
  const std::string binary("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const OwnedTable owned({{"/favicon.png", binary}, {"/empty.txt", ""}});
  EXPECT_EQ(lookup_asset(owned.table(), "/favicon.png"), binary);
  // An empty body comes back as an empty string, which is distinct from nullopt for a missing key.
  EXPECT_EQ(lookup_asset(owned.table(), "/empty.txt"), std::string());
  EXPECT_EQ(lookup_asset(owned.table(), "/missing.png"), std::nullopt);
  EXPECT_EQ(lookup_asset(owned.table(), "favicon.png"), std::nullopt);
}

TEST(AssetLookup, DamagedDataGivesNothing) {
  const std::string compressed = vk::testing::brotli_compress("a body long enough to matter");
  const OwnedTable damaged({{"/garbage", "not brotli at all"},
                            {"/truncated", compressed.substr(0, compressed.size() / 2)},
                            {"/trailing", compressed + "x"}},
                           /*compress=*/false);
  EXPECT_EQ(lookup_asset(damaged.table(), "/garbage"), std::nullopt);
  EXPECT_EQ(lookup_asset(damaged.table(), "/truncated"), std::nullopt);
  // Extra bytes after a complete compressed stream make the lookup fail too, not just a broken or
  // cut stream.
  EXPECT_EQ(lookup_asset(damaged.table(), "/trailing"), std::nullopt);
}

}  // namespace
}  // namespace vk::app_origin
