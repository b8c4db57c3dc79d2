#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "clock.hpp"
#include "qbank_format.hpp"
#include "sample_qbanks.hpp"
#include "store.hpp"

namespace vk::service {

// The bytes of an image by its name in the bank, or nothing when it cannot be read.
using QbankImageSource = std::function<std::optional<std::string>(std::string_view name)>;

// Putting question banks into the service. The bank must already be checked (parse_qbank
// or read_qbank_file): this layer decides what a bank may replace, not what a file means.
class QbankContent {
 public:
  explicit QbankContent(Store& store, WallClock clock = {});

  // All or nothing: updates questions by id, adds new ones and retires those the bank no
  // longer holds, keeping every answer. NOT_FOUND when no QBank has this slug.
  // `images` gives each image's bytes (read_qbank_image next to the bank file); they must
  // still be what the check saw, or nothing changes.
  Result<QbankImportCounts> import_qbank(std::string_view slug, const QbankFile& bank,
                                         const QbankImageSource& images = {});

  // Imports each sample bank whose QBank has no questions yet; banks with content, even
  // content an operator imported, are left alone. The slugs imported.
  Result<std::vector<std::string>> import_samples(std::span<const SampleQbank> samples);

 private:
  Store& store_;
  WallClock now_;
};

}  // namespace vk::service
