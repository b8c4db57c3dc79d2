#pragma once

#include <string_view>

namespace vk::service {

enum class Endpoint {
  signup,
  login,
  session,
  logout,
  verify_page,   // GET of the mailed link: a page with one button
  verify_email,  // the button's POST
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
  std::string_view method;  // the path's first method
  std::string_view allow;   // every method the path answers to, for Allow
};

// Decoded path and method to an endpoint. HEAD goes where GET goes; OPTIONS is left to
// the caller (preflight), which only needs to know whether the path exists.
RouteMatch match_route(std::string_view method, std::string_view path);

}  // namespace vk::service
