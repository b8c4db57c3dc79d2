#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_origin/asset_table.hpp"
#include "project_settings.hpp"

namespace vk::app_origin {

inline constexpr std::string_view kAppScheme = project::kAppScheme;
inline constexpr std::string_view kAppOrigin = project::kAppOrigin;

struct Response {
  int status = 0;
  std::string content_type;
  std::string body;

  friend bool operator==(const Response&, const Response&) = default;
};

// The path that a request URL names, as used for lookup and typing: query and fragment
// cut off, one trailing "/" dropped, percent-decoded (invalid UTF-8 becomes U+FFFD),
// "index.html" when empty, one leading "/" removed. URLs of other origins name "".
std::string request_path(std::string_view url);

// The decompressed bytes stored under exactly `key`, or nothing.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

// The answer to a request for `url`. Method, headers and body of the request play no part.
Response resolve_request(std::string_view url, const AssetTable& table);

using Header = std::pair<std::string, std::string>;

// The HTTP headers that go out with `response`, in order. Only the app origin may read
// what it serves, whatever the status.
std::vector<Header> response_headers(const Response& response);

}  // namespace vk::app_origin
