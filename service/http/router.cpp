#include "router.hpp"

#include "text.hpp"

namespace vk::service {

namespace {

// A path as the segments between its '/', each decoded on its own, so that an encoded
// "%2F" stays inside its segment instead of making a new one.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    segments.push_back(percent_decode(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// What a wildcard may stand for: a name, never a step through the tree. A decoded '/',
// '.' or '..' would let a value mean another path than the one routed.
bool fits_wildcard(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." &&
         segment.find('/') == std::string_view::npos &&
         segment.find('\0') == std::string_view::npos;
}

// Whether `path` is one of `pattern`'s paths, segment by segment: a "*" stands for exactly
// one segment, a final "**" for one or more (given back joined by '/'), and `values` gets
// what each stood for.
bool path_matches(std::string_view pattern, const std::vector<std::string>& path,
                  std::vector<std::string>& values) {
  values.clear();
  std::size_t at = 0;
  pattern.remove_prefix(1);
  for (;;) {
    std::size_t slash = pattern.find('/');
    std::string_view want = pattern.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (want == "**" && last) {
      if (at >= path.size()) return false;
      std::string rest;
      for (; at < path.size(); ++at) {
        if (!fits_wildcard(path[at])) return false;
        rest += (rest.empty() ? "" : "/") + path[at];
      }
      values.push_back(std::move(rest));
      return true;
    }
    if (at >= path.size()) return false;
    if (want == "*") {
      if (!fits_wildcard(path[at])) return false;
      values.push_back(path[at]);
    } else if (want != path[at]) {
      return false;
    }
    ++at;
    if (last) return at == path.size();
    pattern.remove_prefix(slash + 1);
  }
}

}  // namespace

RouteMatch match_route(std::string_view method, std::string_view path) {
  if (method == "HEAD") method = "GET";
  RouteMatch match;
  const std::vector<std::string> segments = split_path(path);
  if (segments.empty()) return match;
  std::vector<std::string> values;
  for (const Endpoint& endpoint : endpoints()) {
    if (!path_matches(endpoint.path, segments, values)) continue;
    if (!match.allow.empty()) match.allow += ", ";
    match.allow += endpoint.method;
    if (match.kind == RouteMatch::Kind::found) continue;
    if (method == endpoint.method) {
      match.kind = RouteMatch::Kind::found;
      match.endpoint = &endpoint;
      match.segments = values;
    } else if (match.kind == RouteMatch::Kind::unknown_path) {
      match.kind = RouteMatch::Kind::wrong_method;
      match.endpoint = &endpoint;
      match.segments = values;
    }
  }
  return match;
}

}  // namespace vk::service
