// Hostile and broken requests: each gets a clear JSON error and changes nothing.
#include <zlib.h>

#include <cstdio>

#include "service_fixture.hpp"

namespace vk::service::testing {
namespace {

// Compresses data in one pass into gzip format. A window value of 15 + 16 asks zlib for a gzip
// header and trailer around a 15-bit window, rather than the plain zlib wrapper.
std::string gzip_of(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest output deflate can produce for this input, so one Z_FINISH call
  // can finish the stream without a second output buffer.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer down to the bytes deflate actually wrote; the rest is the zero fill from
  // construction.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Signs in a fresh account and records a download of qbank 1 before every test. Each test then
// checks that nothing it sent changed this per-account state.
class BadInput : public ServiceTest {
 protected:
  void SetUp() override {
    // Some cases here are failed logins by design; the limit is tested on its own.
    settings_.login_limit.max_failures = 1000;
    start();
    // token_ is the session that snapshot() and the authenticated cases use. An empty token means
    // sign-in failed, and every later check would then measure the wrong thing.
    token_ = signed_in(ada_);
    ASSERT_FALSE(token_.empty());
    // Gives the downloads list one entry, so snapshot() compares a non-empty list and a request
    // that cleared or altered it would show.
    ASSERT_EQ(call("POST", "/api/downloads/qbanks/1", std::nullopt, token_).status, 200);
  }

  // The observable state of the account, to compare before and after.
  json snapshot() {
    // Combines two GETs into a two-element JSON array: the session body first, then the downloads
    // body. Comparing two snapshots with == covers both at once.
    return {call("GET", "/api/auth/session", std::nullopt, token_).body,
            call("GET", "/api/downloads", std::nullopt, token_).body};
  }

  // Checks the whole error contract in one place: the status, the machine code, a non-empty human
  // message and a JSON content type. `what` labels the failure so the failing loop case can be
  // found.
  void expect_json_error(const Answer& answer, int status, const std::string& code,
                         const std::string& what) {
    EXPECT_EQ(answer.status, status) << what << ": " << answer.text;
    EXPECT_EQ(answer.code(), code) << what;
    EXPECT_FALSE(answer.error().empty()) << what;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << what;
  }

  Person ada_;
  std::string token_;
};

// Every body is sent as given to the two anonymous auth endpoints and to PATCH /api/me with a
// session. Each must get 400 INVALID_JSON. Valid JSON that is not an object ([], a string, 42,
// null) is grouped with syntax errors. The 20,000-deep bracket nesting probes how deep the parser
// goes.
TEST_F(BadInput, BodiesThatAreNotJsonObjects) {
  json before = snapshot();
  const std::string bodies[] = {
      "",
      "{",
      "{\"name\": }",
      "not json at all",
      "[]",
      "\"just a string\"",
      "42",
      "null",
      std::string("{\"name\":\"\xff\xfe\"}"),  // not UTF-8
      std::string("\x00\x01\x02\x89PNG\r\n", 9),
      std::string(20000, '[') + std::string(20000, ']'),
  };
  // Each literal is copied into a std::string, so `endpoint + " "` builds the label by string
  // concatenation.
  for (const std::string endpoint : {"/api/auth/signup", "/api/auth/login"}) {
    for (const std::string& body : bodies) {
      // substr(0, 20) keeps the label short; bodies shorter than 20 bytes are taken whole,
      // including the empty one.
      expect_json_error(send_raw("POST", endpoint, body, "application/json"), 400, "INVALID_JSON",
                        endpoint + " " + body.substr(0, 20));
    }
  }
  // The token is sent so that the refusal can only be about the body and not about a missing
  // session.
  for (const std::string& body : bodies) {
    expect_json_error(send_raw("PATCH", "/api/me", body, "application/json", token_), 400,
                      "INVALID_JSON", "PATCH " + body.substr(0, 20));
  }
  // Equal snapshots show that no malformed request left a partial write behind.
  EXPECT_EQ(snapshot(), before);
}

// Each body is a valid JSON object that lacks a required member or holds one of the wrong type.
// The answer must be 400 VALIDATION_ERROR, with details.field naming the member. A signup with
// only "name" names "username", while one whose "name" is an object names "name", so "name" is
// judged first.
TEST_F(BadInput, WrongTypesAndMissingMembersNameTheField) {
  json before = snapshot();
  struct Case {
    std::string method;
    std::string path;
    json body;
    std::string field;
  };
  const Case cases[] = {
      {"POST", "/api/auth/signup", json::object(), "name"},
      {"POST", "/api/auth/signup", {{"name", "A"}}, "username"},
      {"POST", "/api/auth/signup", {{"name", "A"}, {"username", json::array()}}, "username"},
      {"POST", "/api/auth/signup", {{"name", json::object()}}, "name"},
      {"POST", "/api/auth/login", json::object(), "emailOrUsername"},
      {"POST", "/api/auth/login", {{"emailOrUsername", true}}, "emailOrUsername"},
      {"POST", "/api/auth/login", {{"emailOrUsername", "ada_quill"}}, "password"},
      {"POST", "/api/auth/login", {{"emailOrUsername", "ada_quill"}, {"password", 1}}, "password"},
      {"PATCH", "/api/me", {{"name", 5}}, "name"},
      {"PATCH", "/api/me", {{"graduationYear", "2020"}}, "graduationYear"},
      {"PATCH", "/api/me", {{"graduationYear", true}}, "graduationYear"},
      {"PATCH", "/api/me", {{"country", json::array({"Canada"})}}, "country"},
  };
  for (const Case& c : cases) {
    // Only PATCH /api/me takes the session; signup and login go out with an empty token, as an
    // anonymous client would send them.
    Answer refused = call(c.method, c.path, c.body, c.method == "PATCH" ? token_ : "");
    expect_json_error(refused, 400, "VALIDATION_ERROR", c.path + " " + c.body.dump());
    // A "graduationYear" given as the string "2020" or as true must be refused by name, not
    // converted to a number.
    EXPECT_EQ(refused.body["details"]["field"], c.field) << c.body.dump();
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(BadInput, OversizedBodiesAre413) {
  json before = snapshot();
  // 64 * 1024 + 1 = 65,537 bytes, one byte past the limit. The octet-stream PATCH shows that the
  // limit holds whatever the content type says.
  std::string big(64 * 1024 + 1, 'a');
  expect_json_error(send_raw("POST", "/api/auth/signup", big, "application/json"), 413,
                    "PAYLOAD_TOO_LARGE", "signup");
  expect_json_error(send_raw("PATCH", "/api/me", big, "application/octet-stream", token_), 413,
                    "PAYLOAD_TOO_LARGE", "patch");
  // A valid object that is simply too long.
  json padded = Person{}.signup_body();
  // The 70,000-byte member alone is past the limit, so the 413 must come from size, before the
  // content is validated.
  padded["padding"] = std::string(70000, 'x');
  expect_json_error(send_raw("POST", "/api/auth/signup", padded.dump(), "application/json"), 413,
                    "PAYLOAD_TOO_LARGE", "padded signup");
  // Without a length up front, the limit applies as the chunks arrive.
  std::string chunked =
      "POST /api/auth/signup HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The size line "1000" is hex for 4,096. Twenty chunks make 81,920 bytes, and the running total
  // first passes 65,536 in the 17th chunk, so the server has to count as it reads.
  for (int i = 0; i < 20; ++i) chunked += "1000\r\n" + std::string(0x1000, 'a') + "\r\n";
  // A zero-size chunk ends the chunked body.
  chunked += "0\r\n\r\n";
  expect_json_error(exchange(chunked), 413, "PAYLOAD_TOO_LARGE", "chunked signup");
  // A small compressed body that unpacks to far more than the limit.
  std::string bomb = gzip_of(std::string(1 << 20, ' '));
  // 1 MiB of spaces must pack into under 8 KiB, so the request on the wire is far below the limit
  // and only the unpacked size can cause the 413. The ASSERT stops the test if compression did not
  // get there.
  ASSERT_LT(bomb.size(), 8192u);
  Answer unpacked = exchange(
      "POST /api/auth/signup HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
      std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
  expect_json_error(unpacked, 413, "PAYLOAD_TOO_LARGE", "gzip bomb");
  // A request that says nothing of a body has none, and is answered at once.
  Answer bodiless = exchange(
      "POST /api/auth/logout HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Authorization: Bearer " +
      token_ + "\r\n\r\n");
  // With no Content-Length and no Transfer-Encoding the server must not wait for a body. The 204
  // shows the logout ran.
  EXPECT_EQ(bodiless.status, 204);
  // The logout ended token_'s session, so logging in again restores a working token_ for the calls
  // below and for snapshot().
  token_ = log_in(ada_.username, ada_.password).body.value("accessToken", "");
  // Just under the limit is read and judged on its content.
  json fits = {{"name", std::string(60000, 'x')}};
  // 60,000 bytes of name plus the JSON frame stays under 65,536, so the body is parsed and refused
  // for its content (VALIDATION_ERROR), not with 413.
  EXPECT_EQ(call("PATCH", "/api/me", fits, token_).code(), "VALIDATION_ERROR");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(BadInput, TheBodyLimitIs65536BytesExactly) {
  // A profile change of exactly `size` bytes; a name this long is refused on its content,
  // which shows the body was read.
  auto body_of_size = [](std::size_t size) {
    // The frame is 11 bytes, so body_of_size(65536) pads the name with 65,525 'x's. Sizes below 11
    // would wrap size_t; only 65,536 and 65,537 are used.
    const std::string frame = "{\"name\":\"\"}";
    return "{\"name\":\"" + std::string(size - frame.size(), 'x') + "\"}";
  };
  auto chunked = [](const std::string& body, const std::string& token) {
    std::string request =
        "PATCH /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
        "Authorization: Bearer " +
        token + "\r\n\r\n";
    // Splits the body into 4,096-byte pieces, each preceded by its size in hex from %zx. 65,536
    // gives 16 full chunks; 65,537 gives those plus a one-byte chunk of size "1".
    for (std::size_t at = 0; at < body.size(); at += 0x1000) {
      std::string piece = body.substr(at, 0x1000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx", piece.size());
      request += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return request + "0\r\n\r\n";
  };
  json before = snapshot();
  // The exact boundary: 65,536 bytes are read and the long name is refused as content (400), while
  // one byte more is refused for size (413).
  const struct {
    std::size_t size;
    int status;
    const char* code;
  } cases[] = {
      {65536, 400, "VALIDATION_ERROR"},
      {65537, 413, "PAYLOAD_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    const std::string body = body_of_size(c.size);
    // Guards the helper's padding arithmetic, so each case really sends the size it names.
    ASSERT_EQ(body.size(), c.size);
    const std::string what = std::to_string(c.size) + " bytes";
    expect_json_error(send_raw("PATCH", "/api/me", body, "application/json", token_), c.status,
                      c.code, what + " with a length");
    // The same bytes go once with a Content-Length and once chunked, so both ways of framing a
    // body must share the same boundary.
    expect_json_error(exchange(chunked(body, token_)), c.status, c.code, what + " in chunks");
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(BadInput, SqlMetacharactersAreStoredAndReturnedLiterally) {
  // Quotes, comment markers, LIKE wildcards and a tautology must be stored byte for byte and never
  // interpreted.
  const std::string nasty = "Robert'); DROP TABLE users;-- \" \\ % _ ; /* */ ' OR '1'='1";
  Answer updated = call("PATCH", "/api/me", json{{"name", nasty}}, token_);
  ASSERT_EQ(updated.status, 200) << updated.text;
  EXPECT_EQ(updated.body["user"]["name"], nasty);
  // Reading the name back through the session shows the stored value, not just the echo in the
  // PATCH answer.
  EXPECT_EQ(call("GET", "/api/auth/session", std::nullopt, token_).body["user"]["name"], nasty);

  // In the login fields they find nothing and break nothing.
  for (const std::string& probe :
       {std::string("' OR '1'='1"), std::string("ada_quill' --"), std::string("%"),
        std::string("ada_quil_"), std::string("\" OR 1=1 --")}) {
    // Each probe is paired with a tautology as the password. "%" and "ada_quil_" would match the
    // fixture account's username if they were treated as LIKE wildcards, so a 401 shows they are
    // compared literally.
    Answer refused = log_in(probe, "' OR '1'='1");
    EXPECT_EQ(refused.status, 401) << probe;
    EXPECT_EQ(refused.code(), "INVALID_CREDENTIALS");
  }
  // A sign-up whose free text is all metacharacters round-trips too.
  Person odd;
  odd.name = nasty;
  odd.username = "drop_table_users";
  odd.email = "o'brien+test@example.com";
  odd.password = "'; DELETE FROM sessions; --";
  // The device label passed here is made of metacharacters too.
  std::string token = signed_in(odd, kDeviceB, "Device'); DROP TABLE sessions;--");
  Answer session = call("GET", "/api/auth/session", std::nullopt, token);
  EXPECT_EQ(session.body["user"]["name"], nasty);
  EXPECT_EQ(session.body["user"]["email"], "o'brien+test@example.com");
  // Everyone is still there.
  EXPECT_EQ(call("GET", "/api/auth/session", std::nullopt, token_).status, 200);

  // And the label shows up literally in a revocation message.
  std::string other =
      log_in(odd.username, odd.password, kDeviceA, "Its'; label").body.value("accessToken", "");
  // Logging the odd account in on device A, with a label containing a quote and a semicolon,
  // replaces its device-B session.
  ASSERT_FALSE(other.empty());
  // The displaced token now gets an error that quotes the new device's label verbatim.
  EXPECT_EQ(call("GET", "/api/auth/session", std::nullopt, token).error(),
            "This account is now signed in on another device (Its'; label).");
}

// Path matching is exact and case-sensitive. A trailing slash, an extra or missing segment, upper
// case and an encoded "../" all give 404.
TEST_F(BadInput, UnknownPathsAre404AndWrongMethods405) {
  json before = snapshot();
  for (const std::string path :
       {"/", "/api", "/api/", "/api/nope", "/api/downloads/", "/api/downloads/qbanks",
        "/api/downloads/qbanks/1/extra", "/api/me/", "/API/ME", "/api/auth/signup/x",
        "/api/downloads/qbanks/%2e%2e%2fme"}) {
    // GET, POST and DELETE alike get 404, so an unknown path is refused before its method is
    // considered.
    for (const std::string method : {"GET", "POST", "DELETE"}) {
      Answer answer = call(method, path, std::nullopt, token_);
      expect_json_error(answer, 404, "NOT_FOUND", method + " " + path);
    }
  }
  struct Case {
    std::string method;
    std::string path;
    std::string allow;
  };
  // Each case pairs a known route with a method it does not take; the Allow header must name
  // exactly the one method the route accepts.
  const Case cases[] = {
      {"GET", "/api/auth/signup", "POST"},
      {"PUT", "/api/auth/login", "POST"},
      {"POST", "/api/auth/session", "GET"},
      {"GET", "/api/auth/logout", "POST"},
      {"GET", "/api/me", "PATCH"},
      {"POST", "/api/me", "PATCH"},
      {"DELETE", "/api/me", "PATCH"},
      {"POST", "/api/downloads", "GET"},
      {"PATCH", "/api/downloads", "GET"},
      {"GET", "/api/downloads/qbanks/1", "POST"},
      {"DELETE", "/api/downloads/qbanks/1", "POST"},
      {"POST", "/api/catalog/qbanks", "GET"},
      {"TRACE", "/api/me", "PATCH"},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.method, c.path, std::nullopt, token_);
    expect_json_error(answer, 405, "METHOD_NOT_ALLOWED", c.method + " " + c.path);
    // Allow is compared as a whole string, so a route answering with a list of methods would fail
    // here. TRACE is treated like any other wrong method.
    EXPECT_EQ(answer.header("Allow"), c.allow) << c.method << " " << c.path;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(BadInput, QbankIdsThatAreNotIdsAre404) {
  json before = snapshot();
  // Zero, an unknown id, a negative, a leading zero, a decimal, text, encoded text, an encoded
  // injection, and a number past the 64-bit range: each must be 404, not 400 or 500.
  for (const std::string id : {"0", "99", "-1", "01", "1.0", "abc", "1%20", "%27%20OR%201%3D1",
                               "99999999999999999999999"}) {
    Answer answer = call("POST", "/api/downloads/qbanks/" + id, std::nullopt, token_);
    expect_json_error(answer, 404, "NOT_FOUND", id);
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace vk::service::testing
