// Micro-benchmark: resolving the bundle's assets (lookup, Brotli decompression, content
// type), the work each app-origin request does on a worker thread. Reports the largest
// asset and the asset that takes longest.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app_origin/brotli.hpp"
#include "app_origin/bundle.hpp"
#include "app_origin/resolve.hpp"

namespace {

using namespace vk::app_origin;

struct Timing {
  std::string key;
  std::size_t compressed = 0;
  std::size_t decompressed = 0;
  double median_us = 0;
  double p90_us = 0;
};

Timing time_asset(const AssetTable& table, const AssetEntry& entry, int runs) {
  const std::string url = std::string(kAppOrigin) + std::string(entry.key);
  std::size_t size = 0;
  for (int i = 0; i < 50; ++i) size = resolve_request(url, table).body.size();
  std::vector<double> micros;
  micros.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Response response = resolve_request(url, table);
    const auto end = std::chrono::steady_clock::now();
    if (response.body.size() != size) std::abort();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  return {std::string(entry.key), entry.brotli.size(), size, micros[runs / 2],
          micros[runs * 9 / 10]};
}

void print(const char* label, const Timing& t) {
  std::printf("%s %s: %zu bytes (%zu compressed), median %.1f us, p90 %.1f us\n", label,
              t.key.c_str(), t.decompressed, t.compressed, t.median_us, t.p90_us);
}

}  // namespace

int main() {
  const AssetTable& table = ui_bundle();
  if (table.entries().empty()) return 1;
  std::vector<Timing> timings;
  for (const AssetEntry& entry : table.entries()) timings.push_back(time_asset(table, entry, 1001));
  const auto largest = std::max_element(timings.begin(), timings.end(), [](auto& a, auto& b) {
    return a.decompressed < b.decompressed;
  });
  const auto slowest = std::max_element(timings.begin(), timings.end(),
                                        [](auto& a, auto& b) { return a.median_us < b.median_us; });
  std::size_t compressed = 0;
  std::size_t original = 0;
  for (const Timing& t : timings) {
    compressed += t.compressed;
    original += t.decompressed;
  }
  print("largest", *largest);
  print("slowest", *slowest);
  std::printf("bundle: %zu files, %zu bytes, %zu compressed (%.0f%%)\n", timings.size(), original,
              compressed, 100.0 * static_cast<double>(compressed) / static_cast<double>(original));
  return 0;
}
