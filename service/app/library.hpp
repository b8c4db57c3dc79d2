#pragma once

#include <cstdint>
#include <vector>

#include "api_error.hpp"
#include "clock.hpp"
#include "store.hpp"

namespace vk::service {

// The catalog and each account's library.
class Library {
 public:
  explicit Library(Store& store, WallClock clock = {});

  Result<std::vector<QbankRecord>> catalog();
  Result<std::vector<QbankRecord>> owned(std::int64_t user_id);
  // Puts the QBank first in the account's library; NOT_FOUND when there is none.
  Result<QbankRecord> add(std::int64_t user_id, std::int64_t qbank_id);

 private:
  Store& store_;
  WallClock now_;
};

}  // namespace vk::service
