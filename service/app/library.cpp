/*
 * Passes catalog, library and add-to-library calls to the store, turns store failures into
 * store_failure, and stamps each addition with the injected clock's time.
 */
#include "library.hpp"

#include "store_failure.hpp"

namespace vk::service {

Library::Library(Store& store, WallClock clock)
    : store_(store), now_(or_system_clock(std::move(clock))) {}

Result<std::vector<QbankRecord>> Library::catalog() {
  VK_TRY_OR(items, store_.catalog(), store_failure);
  return std::move(items).value();
}

Result<std::vector<QbankRecord>> Library::owned(std::int64_t user_id) {
  VK_TRY_OR(items, store_.library(user_id), store_failure);
  return std::move(items).value();
}

Result<QbankRecord> Library::add(std::int64_t user_id, std::int64_t qbank_id) {
  VK_TRY_OR(added, store_.add_to_library(user_id, qbank_id, now_()), store_failure);
  // An empty optional from the store means the QBank id matched nothing.
  if (!added.value()) return not_found("There is no QBank with this id.");
  return std::move(*added.value());
}

}  // namespace vk::service
