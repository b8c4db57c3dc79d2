#pragma once

#include <string_view>

namespace vk::service {

enum class Endpoint {
  signup,
  login,
  session,
  logout,
  verify_email,
  update_me,
  downloads,
  add_qbank,
  catalog_qbanks,
  catalog_books,
  catalog_videos,
};

struct RouteMatch {
  enum class Kind { found, unknown_path, wrong_method };
  Kind kind = Kind::unknown_path;
  Endpoint endpoint = Endpoint::signup;
  std::string_view id;      // the {id} segment of /api/downloads/qbanks/{id}
  std::string_view method;  // the one method the path answers to (for Allow)
};

// Decoded path and method to an endpoint. HEAD goes where GET goes; OPTIONS is left to
// the caller (preflight), which only needs to know whether the path exists.
RouteMatch match_route(std::string_view method, std::string_view path);

}  // namespace vk::service
