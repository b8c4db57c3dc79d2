#pragma once

#include <span>
#include <string_view>

namespace vk::service {

// The sample banks shipped inside the binary, so that a fresh service has content.
struct SampleQbank {
  std::string_view slug;
  std::string_view text;  // the bank file as written
};

// The images beside them (service/content/qbanks/…), by their name relative to that
// folder, which is how the banks list them.
struct SampleImage {
  std::string_view name;
  std::string_view bytes;
};

std::span<const SampleQbank> sample_qbanks();
std::span<const SampleImage> sample_qbank_images();

}  // namespace vk::service
