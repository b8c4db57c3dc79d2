#pragma once

#include <span>
#include <string_view>

namespace vk::service {

// The sample banks shipped inside the binary, so that a fresh service has content.
struct SampleQbank {
  std::string_view slug;
  std::string_view text;  // the bank file as written
};

std::span<const SampleQbank> sample_qbanks();

}  // namespace vk::service
