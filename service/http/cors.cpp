#include "cors.hpp"

#include <algorithm>

namespace vk::service {

CorsPolicy::CorsPolicy(std::vector<std::string> extra_origins)
    : origins_(std::move(extra_origins)) {
  origins_.emplace_back(kAppOrigin);
}

bool CorsPolicy::allows(std::string_view origin) const {
  return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

HeaderList CorsPolicy::response_headers(std::string_view origin) const {
  if (!allows(origin)) return {};
  return {{"Access-Control-Allow-Origin", std::string(origin)}};
}

HeaderList CorsPolicy::preflight_headers(std::string_view origin) const {
  if (!allows(origin)) return {};
  return {{"Access-Control-Allow-Origin", std::string(origin)},
          {"Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE"},
          {"Access-Control-Allow-Headers", "Authorization, Content-Type, Accept"},
          {"Access-Control-Max-Age", "600"}};
}

}  // namespace vk::service
