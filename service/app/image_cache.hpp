#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "store.hpp"

namespace vk::service {

// The bytes of question images in memory, one immutable copy per image and version,
// shared by every answer that sends it. A thousand learners on slow links fetching the
// same 2 MiB figure then hold 2 MiB between them, not 2 GiB. The most recently used
// copies are kept up to `budget_bytes`; beyond that a copy lives only as long as some
// answer is still writing it, and is found again while it does.
class ImageCache {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  explicit ImageCache(std::size_t budget_bytes);

  // The copy of this image at `version`, or nothing when none is in memory.
  Bytes find(std::int64_t qbank_id, std::string_view name, const StoredImageVersion& version);
  // Makes `image` the copy of its image at its version and returns it; when another
  // request has just done the same, its copy instead, so that there is still one.
  Bytes keep(std::int64_t qbank_id, std::string_view name, StoredImage image);

 private:
  using Key = std::pair<std::int64_t, std::string>;
  struct Entry {
    StoredImageVersion version;
    std::weak_ptr<const std::string> bytes;
    Bytes kept;                           // while among the recently used
    std::list<const Key*>::iterator use;  // valid while `kept` is set
  };
  using Entries = std::map<Key, Entry, std::less<>>;

  void use(Entries::iterator entry, Bytes bytes);
  void drop_from_recent(Entry& entry);
  void forget_unused();

  const std::size_t budget_bytes_;
  std::mutex mutex_;
  Entries entries_;
  std::list<const Key*> recent_;  // most recently used first
  std::size_t kept_bytes_ = 0;
};

}  // namespace vk::service
