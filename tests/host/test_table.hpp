#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app_origin/asset_table.hpp"

namespace vk::testing {

// A small asset table built at run time the way the embedder builds the real one:
// Brotli-compressed files and a perfect hash over their keys.
class OwnedTable {
 public:
  // `compress` false stores the bytes as they are, for tables with damaged entries.
  explicit OwnedTable(std::vector<std::pair<std::string, std::string>> files, bool compress = true);
  OwnedTable(const OwnedTable&) = delete;
  OwnedTable& operator=(const OwnedTable&) = delete;

  const app_origin::AssetTable& table() const { return table_; }

 private:
  std::vector<std::pair<std::string, std::string>> stored_;  // key, compressed bytes
  std::vector<app_origin::AssetEntry> entries_;
  std::vector<std::uint16_t> slots_;
  app_origin::AssetTable table_;
};

std::string brotli_compress(const std::string& bytes);

}  // namespace vk::testing
