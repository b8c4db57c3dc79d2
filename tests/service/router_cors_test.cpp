/*
 * Checks the route table, the error code table and the CORS policy through their public functions.
 * match_route turns a method and a raw path into a RouteMatch. Its kind tells found, wrong method
 * or unknown path, segments holds the decoded path parameters, and allow lists the permitted
 * methods. endpoints() exposes the whole table, so the session rule and the handlers can be
 * checked for every endpoint. CorsPolicy answers both ordinary and preflight requests from one
 * origin list.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cors.hpp"
#include "error_codes.hpp"
#include "router.hpp"

namespace vk::service {
namespace {

// HEAD matches the GET endpoints, paths match case-sensitively, and empty, extra or trailing
// segments find nothing. A known path with an unlisted method is wrong_method and names the
// endpoint whose method Allow lists first, as create_test is named for DELETE on the tests path.
// Under images/ the rest of the path may span several segments.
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
      {"GET", "/api/qbanks/tarnwick-step-1/counts", K::found, "study_counts"},
      {"POST", "/api/qbanks/tarnwick-step-1/tests", K::found, "create_test"},
      {"GET", "/api/qbanks/tarnwick-step-1/tests", K::found, "list_tests"},
      {"DELETE", "/api/qbanks/tarnwick-step-1/tests", K::wrong_method, "create_test"},
      {"GET", "/api/qbanks/tarnwick-step-1/performance", K::found, "performance"},
      {"GET", "/api/qbanks//counts", K::unknown_path, ""},
      {"GET", "/api/qbanks/a/b/counts", K::unknown_path, ""},
      {"GET", "/api/tests/12", K::found, "test_state"},
      {"GET", "/api/tests/12/items/3", K::found, "test_item"},
      {"POST", "/api/tests/12/items/3/answer", K::found, "answer_item"},
      {"GET", "/api/tests/12/items/3/answer", K::wrong_method, "answer_item"},
      {"POST", "/api/tests/12/items/3/mark", K::found, "mark_item"},
      {"POST", "/api/tests/12/items//answer", K::unknown_path, ""},
      {"POST", "/api/tests//items/3/answer", K::unknown_path, ""},
      {"POST", "/api/tests/12/items/3/answer/", K::unknown_path, ""},
      {"POST", "/api/tests/12/items/3", K::wrong_method, "test_item"},
      {"POST", "/api/tests/12/suspend", K::found, "suspend_test"},
      {"POST", "/api/tests/12/resume", K::found, "resume_test"},
      {"POST", "/api/tests/12/end", K::found, "end_test"},
      {"GET", "/api/tests/12/review", K::found, "review_test"},
      {"GET", "/api/tests/", K::unknown_path, ""},
      {"GET", "", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/ecg-1.png", K::found, "qbank_image"},
      {"GET", "/api/qbanks/tarnwick-step-1/images/figures/heart/a.png", K::found, "qbank_image"},
      {"POST", "/api/qbanks/tarnwick-step-1/images/ecg-1.png", K::wrong_method, "qbank_image"},
      {"GET", "/api/qbanks/tarnwick-step-1/images", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/", K::unknown_path, ""},
      // Steps through the tree and empty parts never reach a handler, encoded or not.
      {"GET", "/api/qbanks/tarnwick-step-1/images/figures//a.png", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/../counts", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/figures/../a.png", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/./a.png", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/%2e%2e/a.png", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/%2E/a.png", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/figures%2Fa.png", K::unknown_path, ""},
      {"GET", "/api/qbanks/tarnwick-step-1/images/a.png%00.txt", K::unknown_path, ""},
      {"GET", "/api/qbanks/%2e%2e/counts", K::unknown_path, ""},
      {"GET", "/api/qbanks/a%2Fb/counts", K::unknown_path, ""},
      {"GET", "/api%2Fdownloads", K::unknown_path, ""},
  };
  for (const Case& c : cases) {
    RouteMatch match = match_route(c.method, c.path);
    EXPECT_EQ(match.kind, c.kind) << c.method << " " << c.path;
    // An unknown path carries no endpoint, so the endpoint name is compared only when the path
    // itself was matched.
    if (c.kind != K::unknown_path) {
      ASSERT_NE(match.endpoint, nullptr) << c.path;
      EXPECT_EQ(match.endpoint->name, c.endpoint) << c.method << " " << c.path;
    }
  }
  using Values = std::vector<std::string>;
  // segments holds only the variable parts of the path, in order, such as the test number and then
  // the item number.
  EXPECT_EQ(match_route("POST", "/api/downloads/qbanks/42").segments, Values{"42"});
  EXPECT_EQ(match_route("POST", "/api/tests/17/items/4/answer").segments, (Values{"17", "4"}));
  // Each segment is decoded on its own; a stray '%' stays as it is.
  EXPECT_EQ(match_route("GET", "/api/qbanks/a%20b%/counts").segments, Values{"a b%"});
  // The image tail stays one value, with its parts decoded and rejoined with '/', so
  // fig%20ures/a%2Bb.png becomes fig ures/a+b.png.
  EXPECT_EQ(match_route("GET", "/api/qbanks/step%2D1/images/fig%20ures/a%2Bb.png").segments,
            (Values{"step-1", "fig ures/a+b.png"}));
  // allow follows the table's order for that path: POST before GET for tests, but GET before POST
  // for verify.
  EXPECT_EQ(match_route("PUT", "/api/qbanks/x/tests").allow, "POST, GET");
  EXPECT_EQ(match_route("PUT", "/api/me").allow, "PATCH");
  EXPECT_EQ(match_route("PUT", "/api/auth/verify").allow, "GET, POST");
}

// Every endpoint must have a handler. The open endpoints are compared as an ordered vector, so
// they must also appear in endpoints() in this order, and adding any endpoint without a session
// changes this list.
TEST(Router, OnlyTheSignInAndVerificationEndpointsNeedNoSession) {
  std::vector<std::string_view> open;
  for (const Endpoint& endpoint : endpoints()) {
    if (!endpoint.needs_session) open.push_back(endpoint.name);
    EXPECT_NE(endpoint.handler, nullptr) << endpoint.name;
  }
  EXPECT_EQ(open, (std::vector<std::string_view>{"signup", "login", "verify_page", "verify_email",
                                                 "sign_in_link_page", "open_sign_in_link"}));
}

// The loop treats startup as the highest code. Each code from 0 up to it must map to an entry with
// that same code, a unique name, a status of at least 400 and some text. error_body puts the text
// under "error" and the name under "code".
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

// Besides the listed origin, the custom-scheme localhost origin is allowed without being listed.
// Matching is exact, so another port, an added port, an upper-case scheme, "null" or an empty
// origin get no CORS headers at all. A preflight from an allowed origin returns exactly these four
// headers, in this order.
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
                         {"Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE"},
                         {"Access-Control-Allow-Headers", "Authorization, Content-Type, Accept"},
                         {"Access-Control-Max-Age", "600"}};
  EXPECT_EQ(preflight, expected);
}

}  // namespace
}  // namespace vk::service
