#include "library.hpp"

#include <chrono>

namespace vk::service {

namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Library::Library(Store& store) : store_(store) {}

Result<std::vector<QbankRecord>> Library::catalog() {
  auto items = store_.catalog();
  if (!items) return internal_error();
  return std::move(items).value();
}

Result<std::vector<QbankRecord>> Library::owned(std::int64_t user_id) {
  auto items = store_.library(user_id);
  if (!items) return internal_error();
  return std::move(items).value();
}

Result<QbankRecord> Library::add(std::int64_t user_id, std::int64_t qbank_id) {
  auto added = store_.add_to_library(user_id, qbank_id, now_ms());
  if (!added) return internal_error();
  if (!added.value()) return not_found("There is no QBank with this id.");
  return std::move(*added.value());
}

}  // namespace vk::service
