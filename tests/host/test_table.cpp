#include "test_table.hpp"

#include <brotli/encode.h>

#include <stdexcept>

namespace vk::testing {

std::string brotli_compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 64;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

OwnedTable::OwnedTable(std::vector<std::pair<std::string, std::string>> files, bool compress) {
  for (auto& [key, bytes] : files) {
    stored_.emplace_back(std::move(key), compress ? brotli_compress(bytes) : std::move(bytes));
  }
  std::vector<std::string_view> keys;
  for (const auto& [key, compressed] : stored_) {
    entries_.push_back({key, compressed});
    keys.push_back(key);
  }
  app_origin::PerfectHash hash = app_origin::build_perfect_hash(keys);
  slots_ = std::move(hash.slots);
  table_ = app_origin::AssetTable(entries_, slots_, hash.seed);
}

}  // namespace vk::testing
