#include <gtest/gtest.h>

#include "cors.hpp"
#include "router.hpp"

namespace vk::service {
namespace {

TEST(Router, PathsAndMethodsFindTheirEndpoint) {
  struct Case {
    const char* method;
    const char* path;
    RouteMatch::Kind kind;
    Endpoint endpoint;
  };
  using K = RouteMatch::Kind;
  const Case cases[] = {
      {"POST", "/api/auth/signup", K::found, Endpoint::signup},
      {"POST", "/api/auth/login", K::found, Endpoint::login},
      {"GET", "/api/auth/session", K::found, Endpoint::session},
      {"HEAD", "/api/auth/session", K::found, Endpoint::session},
      {"POST", "/api/auth/logout", K::found, Endpoint::logout},
      {"GET", "/api/auth/verify", K::found, Endpoint::verify_page},
      {"HEAD", "/api/auth/verify", K::found, Endpoint::verify_page},
      {"POST", "/api/auth/verify", K::found, Endpoint::verify_email},
      {"PATCH", "/api/auth/verify", K::wrong_method, Endpoint::verify_page},
      {"PATCH", "/api/me", K::found, Endpoint::update_me},
      {"GET", "/api/downloads", K::found, Endpoint::downloads},
      {"POST", "/api/downloads/qbanks/7", K::found, Endpoint::add_qbank},
      {"GET", "/api/catalog/qbanks", K::found, Endpoint::catalog_qbanks},
      {"GET", "/api/catalog/books", K::found, Endpoint::catalog_books},
      {"GET", "/api/catalog/videos", K::found, Endpoint::catalog_videos},
      {"GET", "/api/me", K::wrong_method, Endpoint::update_me},
      {"DELETE", "/api/downloads/qbanks/7", K::wrong_method, Endpoint::add_qbank},
      {"POST", "/api/downloads/qbanks/", K::unknown_path, Endpoint::signup},
      {"POST", "/api/downloads/qbanks/7/x", K::unknown_path, Endpoint::signup},
      {"GET", "/api/downloads/", K::unknown_path, Endpoint::signup},
      {"GET", "/api/Downloads", K::unknown_path, Endpoint::signup},
      {"GET", "", K::unknown_path, Endpoint::signup},
  };
  for (const Case& c : cases) {
    RouteMatch match = match_route(c.method, c.path);
    EXPECT_EQ(match.kind, c.kind) << c.method << " " << c.path;
    if (c.kind != K::unknown_path) {
      EXPECT_EQ(match.endpoint, c.endpoint) << c.path;
    }
  }
  EXPECT_EQ(match_route("POST", "/api/downloads/qbanks/42").id, "42");
  EXPECT_EQ(match_route("PUT", "/api/me").allow, "PATCH");
  EXPECT_EQ(match_route("PUT", "/api/auth/verify").allow, "GET, POST");
}

TEST(Cors, OnlyListedOriginsAndExactlyTheContract) {
  CorsPolicy policy({"http://127.0.0.1:1420"});
  EXPECT_TRUE(policy.allows("vornkeldra://localhost"));
  EXPECT_TRUE(policy.allows("http://127.0.0.1:1420"));
  for (const char* stranger : {"", "null", "http://127.0.0.1:1421", "vornkeldra://localhost:1",
                               "VORNKELDRA://localhost", "https://vornkeldra.app"}) {
    EXPECT_FALSE(policy.allows(stranger)) << stranger;
    EXPECT_TRUE(policy.response_headers(stranger).empty());
    EXPECT_TRUE(policy.preflight_headers(stranger).empty());
  }
  HeaderList preflight = policy.preflight_headers("vornkeldra://localhost");
  HeaderList expected = {{"Access-Control-Allow-Origin", "vornkeldra://localhost"},
                         {"Access-Control-Allow-Methods", "GET, POST, PATCH"},
                         {"Access-Control-Allow-Headers", "Authorization, Content-Type, Accept"},
                         {"Access-Control-Max-Age", "600"}};
  EXPECT_EQ(preflight, expected);
}

}  // namespace
}  // namespace vk::service
