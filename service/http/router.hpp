#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "endpoints.hpp"

namespace vk::service {

struct RouteMatch {
  enum class Kind { found, unknown_path, wrong_method };
  Kind kind = Kind::unknown_path;
  const Endpoint* endpoint = nullptr;  // found: the one to call; wrong_method: the path's first
  std::vector<std::string> segments;   // what each "*" or "**" stood for, decoded, in order
  std::string allow;                   // every method the path answers to, for Allow
};

// Path as sent (still percent-encoded) and method to an endpoint of the table. Each
// segment is decoded on its own. HEAD goes where GET goes;
// OPTIONS is left to the caller (preflight), which only needs to know whether the path
// exists.
RouteMatch match_route(std::string_view method, std::string_view path);

}  // namespace vk::service
