#include "router.hpp"

#include <array>
#include <optional>

namespace vk::service {

namespace {

struct Route {
  std::string_view path;  // a trailing "*" stands for one non-empty segment
  std::string_view method;
  Endpoint endpoint;
  std::string_view allow = method;  // every method of this path, when it has several
};

constexpr std::array kRoutes = {
    Route{"/api/auth/signup", "POST", Endpoint::signup},
    Route{"/api/auth/login", "POST", Endpoint::login},
    Route{"/api/auth/session", "GET", Endpoint::session},
    Route{"/api/auth/logout", "POST", Endpoint::logout},
    // Opening the mailed link verifies nothing, so that mail scanners and HEAD requests
    // that follow links cannot; the page's button does.
    Route{"/api/auth/verify", "GET", Endpoint::verify_page, "GET, POST"},
    Route{"/api/auth/verify", "POST", Endpoint::verify_email, "GET, POST"},
    Route{"/api/me", "PATCH", Endpoint::update_me},
    Route{"/api/downloads", "GET", Endpoint::downloads},
    Route{"/api/downloads/qbanks/*", "POST", Endpoint::add_qbank},
    Route{"/api/catalog/qbanks", "GET", Endpoint::catalog_qbanks},
    Route{"/api/catalog/books", "GET", Endpoint::catalog_books},
    Route{"/api/catalog/videos", "GET", Endpoint::catalog_videos},
};

// The matched segment for a wildcard route, the empty path itself otherwise.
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
  std::optional<RouteMatch> wrong;
  for (const Route& route : kRoutes) {
    std::string_view id;
    if (!path_matches(route.path, path, id)) continue;
    RouteMatch match{
        .endpoint = route.endpoint, .id = id, .method = route.method, .allow = route.allow};
    if (method == route.method) {
      match.kind = RouteMatch::Kind::found;
      return match;
    }
    match.kind = RouteMatch::Kind::wrong_method;
    if (!wrong) wrong = match;
  }
  return wrong.value_or(RouteMatch{});
}

}  // namespace vk::service
