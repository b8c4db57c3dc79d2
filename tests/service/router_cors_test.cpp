#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cors.hpp"
#include "error_codes.hpp"
#include "router.hpp"

namespace vk::service {
namespace {

TEST(Router, PathsAndMethodsFindTheirEndpoint) {
  struct Case {
    const char* method;
    const char* path;
    RouteMatch::Kind kind;
    const char* endpoint;
  };
  using K = RouteMatch::Kind;
  const Case cases[] = {
      {"POST", "/api/auth/signup", K::found, "signup"},
      {"POST", "/api/auth/login", K::found, "login"},
      {"GET", "/api/auth/session", K::found, "session"},
      {"HEAD", "/api/auth/session", K::found, "session"},
      {"POST", "/api/auth/logout", K::found, "logout"},
      {"GET", "/api/auth/verify", K::found, "verify_page"},
      {"HEAD", "/api/auth/verify", K::found, "verify_page"},
      {"POST", "/api/auth/verify", K::found, "verify_email"},
      {"PATCH", "/api/auth/verify", K::wrong_method, "verify_page"},
      {"PATCH", "/api/me", K::found, "update_me"},
      {"GET", "/api/downloads", K::found, "downloads"},
      {"POST", "/api/downloads/qbanks/7", K::found, "add_qbank"},
      {"GET", "/api/catalog/qbanks", K::found, "catalog_qbanks"},
      {"GET", "/api/catalog/books", K::found, "catalog_books"},
      {"GET", "/api/catalog/videos", K::found, "catalog_videos"},
      {"GET", "/api/me", K::wrong_method, "update_me"},
      {"DELETE", "/api/downloads/qbanks/7", K::wrong_method, "add_qbank"},
      {"POST", "/api/downloads/qbanks/", K::unknown_path, ""},
      {"POST", "/api/downloads/qbanks/7/x", K::unknown_path, ""},
      {"GET", "/api/downloads/", K::unknown_path, ""},
      {"GET", "/api/Downloads", K::unknown_path, ""},
      {"GET", "", K::unknown_path, ""},
  };
  for (const Case& c : cases) {
    RouteMatch match = match_route(c.method, c.path);
    EXPECT_EQ(match.kind, c.kind) << c.method << " " << c.path;
    if (c.kind != K::unknown_path) {
      ASSERT_NE(match.endpoint, nullptr) << c.path;
      EXPECT_EQ(match.endpoint->name, c.endpoint) << c.method << " " << c.path;
    }
  }
  EXPECT_EQ(match_route("POST", "/api/downloads/qbanks/42").segments,
            std::vector<std::string_view>{"42"});
  EXPECT_EQ(match_route("PUT", "/api/me").allow, "PATCH");
  EXPECT_EQ(match_route("PUT", "/api/auth/verify").allow, "GET, POST");
}

TEST(Router, OnlyTheSignInAndVerificationEndpointsNeedNoSession) {
  std::vector<std::string_view> open;
  for (const Endpoint& endpoint : endpoints()) {
    if (!endpoint.needs_session) open.push_back(endpoint.name);
    EXPECT_NE(endpoint.handler, nullptr) << endpoint.name;
  }
  EXPECT_EQ(open,
            (std::vector<std::string_view>{"signup", "login", "verify_page", "verify_email"}));
}

TEST(ErrorCodes, EachHasOneStatusAndName) {
  std::set<std::string_view> names;
  for (int i = 0; i <= static_cast<int>(ErrorCode::startup); ++i) {
    const ErrorCodeInfo& info = error_code_info(static_cast<ErrorCode>(i));
    EXPECT_EQ(static_cast<int>(info.code), i) << info.name;
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_GE(info.status, 400) << info.name;
    EXPECT_FALSE(info.text.empty()) << info.name;
  }
  EXPECT_EQ(
      error_body(ApiError{.code = ErrorCode::username_taken}),
      (nlohmann::json{{"error", "That username is already taken."}, {"code", "USERNAME_TAKEN"}}));
  EXPECT_EQ(http_status(ApiError{.code = ErrorCode::rate_limited}), 429);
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
