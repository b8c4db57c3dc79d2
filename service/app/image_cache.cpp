/*
 * Maps (QBank id, image name) to a version and a weak handle on its bytes, while a
 * most-recent-first list holds strong references to entries whose sizes sum to at most the budget.
 * find and keep lock the mutex and, on a hit, move the entry to the front through use; keep swaps
 * in a new version's copy, then erases entries whose bytes no one holds.
 */
#include "image_cache.hpp"

namespace vk::service {

ImageCache::ImageCache(std::size_t budget_bytes) : budget_bytes_(budget_bytes) {}

ImageCache::Bytes ImageCache::find(std::int64_t qbank_id, std::string_view name,
                                   const StoredImageVersion& version) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(Key(qbank_id, name));
  if (entry == entries_.end() || !(entry->second.version == version)) return nullptr;
  Bytes bytes = entry->second.bytes.lock();
  if (bytes) use(entry, bytes);
  return bytes;
}

ImageCache::Bytes ImageCache::keep(std::int64_t qbank_id, std::string_view name,
                                   StoredImage image) {
  std::lock_guard lock(mutex_);
  const StoredImageVersion version = image.version();
  auto [entry, added] = entries_.try_emplace(Key(qbank_id, name));
  if (!added && entry->second.version == version) {
    if (Bytes bytes = entry->second.bytes.lock()) {
      use(entry, bytes);
      return bytes;
    }
  }
  // A new version: answers still writing the old one keep it until they are done.
  drop_from_recent(entry->second);
  auto bytes = std::make_shared<const std::string>(std::move(image.bytes));
  entry->second.version = version;
  entry->second.bytes = bytes;
  use(entry, bytes);
  forget_unused();
  return bytes;
}

void ImageCache::use(Entries::iterator entry, Bytes bytes) {
  Entry& found = entry->second;
  if (found.kept) {
    recent_.splice(recent_.begin(), recent_, found.use);
    return;
  }
  // A copy larger than the whole budget would evict everything else and still not fit, so it stays
  // reachable only through the weak handle while some answer holds it.
  if (bytes->size() > budget_bytes_) return;  // shared while in use, never kept
  kept_bytes_ += bytes->size();
  found.kept = std::move(bytes);
  recent_.push_front(&entry->first);
  found.use = recent_.begin();
  // The new entry sits at the front and is at most the budget, so eviction stops before it is
  // reached.
  while (kept_bytes_ > budget_bytes_ && !recent_.empty()) {
    const Key* oldest = recent_.back();
    drop_from_recent(entries_.find(*oldest)->second);
  }
}

void ImageCache::drop_from_recent(Entry& entry) {
  if (!entry.kept) return;
  kept_bytes_ -= entry.kept->size();
  entry.kept.reset();
  recent_.erase(entry.use);
}

// Entries whose copy has gone: neither kept nor being written any more.
void ImageCache::forget_unused() {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    // An expired handle means `kept` holds no reference, so no key erased here is still pointed to
    // by recent_.
    entry = entry->second.bytes.expired() ? entries_.erase(entry) : std::next(entry);
  }
}

}  // namespace vk::service
