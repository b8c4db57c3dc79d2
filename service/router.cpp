#include "router.hpp"

namespace vk::service {

namespace {

// Whether `path` is one of `pattern`'s paths. For a wildcard route, `id` is set to the one
// segment that the "*" stands for; an exact route leaves it alone.
bool path_matches(std::string_view pattern, std::string_view path, std::string_view& id) {
  if (!pattern.ends_with('*')) return pattern == path;
  std::string_view prefix = pattern.substr(0, pattern.size() - 1);
  if (!path.starts_with(prefix)) return false;
  std::string_view segment = path.substr(prefix.size());
  if (segment.empty() || segment.find('/') != std::string_view::npos) return false;
  id = segment;
  return true;
}

}  // namespace

RouteMatch match_route(std::string_view method, std::string_view path) {
  if (method == "HEAD") method = "GET";
  RouteMatch match;
  for (const Endpoint& endpoint : endpoints()) {
    std::string_view id;
    if (!path_matches(endpoint.path, path, id)) continue;
    if (!match.allow.empty()) match.allow += ", ";
    match.allow += endpoint.method;
    if (match.kind == RouteMatch::Kind::found) continue;
    if (method == endpoint.method) {
      match.kind = RouteMatch::Kind::found;
      match.endpoint = &endpoint;
      match.id = id;
    } else if (match.kind == RouteMatch::Kind::unknown_path) {
      match.kind = RouteMatch::Kind::wrong_method;
      match.endpoint = &endpoint;
      match.id = id;
    }
  }
  return match;
}

}  // namespace vk::service
