#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "qbank_format.hpp"
#include "sample_qbanks.hpp"
#include "store.hpp"

namespace vk::service {

// Putting question banks into the service. The bank must already be checked (parse_qbank
// or read_qbank_file): this layer decides what a bank may replace, not what a file means.
class QbankContent {
 public:
  explicit QbankContent(Store& store);

  // All or nothing: updates questions by id, adds new ones and retires those the bank no
  // longer holds, keeping every answer. NOT_FOUND when no QBank has this slug.
  Result<QbankImportCounts> import_qbank(std::string_view slug, const QbankFile& bank);

  // Imports each sample bank whose QBank has no questions yet; banks with content, even
  // content an operator imported, are left alone. The slugs imported.
  Result<std::vector<std::string>> import_samples(std::span<const SampleQbank> samples);

 private:
  Store& store_;
};

}  // namespace vk::service
