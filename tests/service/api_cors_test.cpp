// Cross-origin access: the app's origin and named extra origins, nobody else.
#include "service_fixture.hpp"

namespace vk::service::testing {
namespace {

// Starts the service with one extra allowed origin. The app's own scheme origin is never listed,
// yet the tests expect it to be allowed as well.
class CorsApi : public ServiceTest {
 protected:
  void SetUp() override {
    // Changes a copy of settings_ and passes it to start() explicitly.
    Settings settings = settings_;
    settings.allowed_origins = {"http://127.0.0.1:1420"};
    start(settings);
  }

  // Sends an anonymous OPTIONS request shaped like a browser preflight: the origin, the method it
  // wants, and the authorization and content-type headers it would send.
  Answer preflight(const std::string& path, const std::string& origin, const std::string& method) {
    return call("OPTIONS", path, std::nullopt, "",
                {{"Origin", origin},
                 {"Access-Control-Request-Method", method},
                 {"Access-Control-Request-Headers", "authorization,content-type"}});
  }
};

// For both allowed origins and for every route, the preflight must be a 204 that echoes the origin
// and gives the same fixed method and header lists, whatever method was asked for. Vary: Origin is
// needed because the answer depends on the request's Origin.
TEST_F(CorsApi, PreflightsOfAllowedOriginsGetExactlyTheContract) {
  const std::pair<std::string, std::string> asks[] = {
      {"/api/me", "PATCH"},
      {"/api/auth/login", "POST"},
      {"/api/downloads", "GET"},
      {"/api/downloads/qbanks/3", "POST"},
  };
  for (const std::string origin : {"vornkeldra://localhost", "http://127.0.0.1:1420"}) {
    for (const auto& [path, method] : asks) {
      Answer answer = preflight(path, origin, method);
      EXPECT_EQ(answer.status, 204) << origin << " " << path;
      EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), origin);
      EXPECT_EQ(answer.header("Access-Control-Allow-Methods"), "GET, POST, PATCH, PUT, DELETE");
      EXPECT_EQ(answer.header("Access-Control-Allow-Headers"),
                "Authorization, Content-Type, Accept");
      EXPECT_EQ(answer.header("Vary"), "Origin");
    }
  }
}

// Origins are compared exactly. A look-alike host, an upper-case scheme, another port, the literal
// "null" and a trailing slash all get no CORS headers. The GET still succeeds with 200, so an
// unknown origin only loses the headers; the request itself is not refused.
TEST_F(CorsApi, StrangersGetNoCorsHeadersAtAll) {
  std::string token = signed_in(Person{});
  for (const std::string origin :
       {"https://evil.example", "vornkeldra://localhost.evil.example", "VORNKELDRA://LOCALHOST",
        "http://127.0.0.1:1421", "null", "vornkeldra://localhost/"}) {
    Answer pre = preflight("/api/me", origin, "PATCH");
    EXPECT_TRUE(pre.header("Access-Control-Allow-Origin").empty()) << origin;
    EXPECT_TRUE(pre.header("Access-Control-Allow-Methods").empty()) << origin;
    Answer get = call("GET", "/api/downloads", std::nullopt, token, {{"Origin", origin}});
    EXPECT_EQ(get.status, 200);
    EXPECT_TRUE(get.header("Access-Control-Allow-Origin").empty()) << origin;
  }
}

// Success and error answers alike must carry the allowed origin; otherwise a page in the app could
// not read the error body.
TEST_F(CorsApi, AnswersAndErrorsToTheAppCarryTheOrigin) {
  std::string token = signed_in(Person{});
  const httplib::Headers app = {{"Origin", "vornkeldra://localhost"}};
  Answer ok = call("GET", "/api/downloads", std::nullopt, token, app);
  Answer unauthorized = call("GET", "/api/downloads", std::nullopt, "", app);
  Answer wrong_password = call("POST", "/api/auth/login",
                               json{{"emailOrUsername", "ada_quill"},
                                    {"password", "nope nope"},
                                    {"deviceId", kDeviceA},
                                    {"deviceLabel", "Linux"}},
                               "", app);
  Answer missing = call("GET", "/api/missing", std::nullopt, "", app);
  for (const Answer* answer : {&ok, &unauthorized, &wrong_password, &missing}) {
    EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), "vornkeldra://localhost")
        << answer->status;
  }
  EXPECT_EQ(unauthorized.status, 401);
  EXPECT_EQ(wrong_password.status, 401);
  EXPECT_EQ(missing.status, 404);

  // Refusals made before any endpoint runs too: without the header the page would see
  // only a network failure instead of the message.
  const std::string app_origin = "Origin: vornkeldra://localhost\r\n";
  // Declares and sends 70,000 bytes, so the size refusal happens before any endpoint runs.
  Answer too_large = exchange(
      "POST /api/auth/signup HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + app_origin +
      "Content-Type: application/json\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'a'));
  // One chunk of hex 11000 (69,632 bytes) crosses the limit inside a single chunk.
  Answer chunked_too_large =
      exchange("POST /api/auth/signup HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + app_origin +
               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
               "11000\r\n" + std::string(0x11000, 'a') + "\r\n0\r\n\r\n");
  Answer wrong_method = call("DELETE", "/api/me", std::nullopt, token, app);
  for (const Answer* answer : {&too_large, &chunked_too_large, &wrong_method}) {
    EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), "vornkeldra://localhost")
        << answer->status;
    EXPECT_FALSE(answer->code().empty()) << answer->status << " " << answer->text;
  }
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(chunked_too_large.status, 413);
  EXPECT_EQ(wrong_method.status, 405);
}

TEST_F(CorsApi, PreflightOfAnUnknownPathIs404) {
  // A preflight gets 204 only for a known route; an unknown path is still 404.
  EXPECT_EQ(preflight("/api/unknown", "vornkeldra://localhost", "GET").status, 404);
}

}  // namespace
}  // namespace vk::service::testing
