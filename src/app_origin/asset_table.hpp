#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vk::app_origin {

// One file of the UI bundle: its key ("/index.html") and its Brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  std::string_view brotli;
};

// Seeded FNV-1a. The embedder picks a seed under which every key of the bundle lands
// in a slot of its own, so a lookup is one hash, one slot read and one key compare.
constexpr std::uint32_t asset_hash(std::string_view key, std::uint32_t seed) noexcept {
  std::uint32_t h = 2166136261u ^ seed;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 15;
  h *= 0x2c1b3c6dU;
  h ^= h >> 12;
  return h;
}

// Immutable view of the compiled bundle. `slots` has a power-of-two size; a slot holds
// the entry's index plus one, or zero when no key hashes there.
class AssetTable {
 public:
  constexpr AssetTable() noexcept = default;
  constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint16_t> slots,
                       std::uint32_t seed) noexcept
      : entries_(entries), slots_(slots), seed_(seed) {}

  // Exact, case-sensitive lookup; nullptr when the table holds no such key.
  constexpr const AssetEntry* find(std::string_view key) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::uint16_t slot = slots_[asset_hash(key, seed_) & (slots_.size() - 1)];
    if (slot == 0 || slot > entries_.size()) return nullptr;
    const AssetEntry& entry = entries_[slot - 1];
    return entry.key == key ? &entry : nullptr;
  }

  constexpr std::span<const AssetEntry> entries() const noexcept { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint16_t> slots_;
  std::uint32_t seed_ = 0;
};

// Slot layout of a perfect hash over `keys`, as the embedder writes it out.
struct PerfectHash {
  std::uint32_t seed = 0;
  std::vector<std::uint16_t> slots;
};

// Finds a seed under which no two keys share a slot. Returns no slots when there is no
// key, when a key repeats, or for more than 65,534 keys.
PerfectHash build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace vk::app_origin
