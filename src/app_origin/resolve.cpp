#include "app_origin/resolve.hpp"

#include <array>

#include "app_origin/brotli.hpp"
#include "app_origin/content_type.hpp"
#include "app_origin/decode.hpp"

namespace vk::app_origin {

std::string request_path(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view raw = url.starts_with(kAppOrigin) ? url.substr(kAppOrigin.size()) : "";
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(raw));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = table.find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->brotli);
}

Response resolve_request(std::string_view url, const AssetTable& table) {
  const std::string path = request_path(url);
  const std::string key = path.starts_with('/') ? path : "/" + path;

  // Unknown paths fall back to the start page so that client routes survive a reload.
  const std::array candidates{key, key + ".html", key + "/index.html", std::string("/index.html")};
  for (const std::string& candidate : candidates) {
    const AssetEntry* entry = table.find(candidate);
    if (entry == nullptr) continue;
    std::optional<std::string> body = brotli_decompress(entry->brotli);
    if (!body) {
      // Only a damaged build can get here; say so rather than serve garbage.
      return {500, "text/plain", "asset could not be decompressed: " + candidate};
    }
    if (candidate.ends_with(".html")) *body = utf8_lossy(*body);
    std::string type(content_type_for(path, *body));
    return {200, std::move(type), std::move(*body)};
  }
  return {500, "text/plain", "asset not found: " + path};
}

std::vector<Header> response_headers(const Response& response) {
  return {{"Content-Type", response.content_type},
          {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
}

}  // namespace vk::app_origin
