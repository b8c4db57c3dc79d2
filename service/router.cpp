#include "router.hpp"

namespace vk::service {

namespace {

// The text up to the next '/' (or the end), taken off the front of `rest`.
std::string_view next_segment(std::string_view& rest) {
  std::size_t slash = rest.find('/');
  std::string_view segment = rest.substr(0, slash);
  rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  return segment;
}

// Whether `path` is one of `pattern`'s paths, compared segment by segment: a "*" stands for
// exactly one non-empty segment, and `segments` gets what each one stood for.
bool path_matches(std::string_view pattern, std::string_view path,
                  std::vector<std::string_view>& segments) {
  segments.clear();
  if (pattern.find('*') == std::string_view::npos) return pattern == path;
  bool pattern_done = false;
  bool path_done = false;
  while (!pattern_done && !path_done) {
    pattern_done = pattern.find('/') == std::string_view::npos;
    path_done = path.find('/') == std::string_view::npos;
    std::string_view want = next_segment(pattern);
    std::string_view got = next_segment(path);
    if (want == "*") {
      if (got.empty()) return false;
      segments.push_back(got);
    } else if (want != got) {
      return false;
    }
  }
  return pattern_done && path_done;
}

}  // namespace

RouteMatch match_route(std::string_view method, std::string_view path) {
  if (method == "HEAD") method = "GET";
  RouteMatch match;
  std::vector<std::string_view> segments;
  for (const Endpoint& endpoint : endpoints()) {
    if (!path_matches(endpoint.path, path, segments)) continue;
    if (!match.allow.empty()) match.allow += ", ";
    match.allow += endpoint.method;
    if (match.kind == RouteMatch::Kind::found) continue;
    if (method == endpoint.method) {
      match.kind = RouteMatch::Kind::found;
      match.endpoint = &endpoint;
      match.segments = segments;
    } else if (match.kind == RouteMatch::Kind::unknown_path) {
      match.kind = RouteMatch::Kind::wrong_method;
      match.endpoint = &endpoint;
      match.segments = segments;
    }
  }
  return match;
}

}  // namespace vk::service
