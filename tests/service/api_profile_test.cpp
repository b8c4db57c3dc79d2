// PATCH /api/me: the profile fields, validated as sign-up validates them.
#include "service_fixture.hpp"

namespace vk::service::testing {
namespace {

// Each test starts a fresh service and signs in a default Person, keeping its token for
// authenticated calls.
class ProfileApi : public ServiceTest {
 protected:
  void SetUp() override {
    start();
    token_ = signed_in(Person{});
  }
  std::string token_;
};

TEST_F(ProfileApi, UpdatesAnswerTheWholeUpdatedUser) {
  Answer updated = call(
      "PATCH", "/api/me",
      json{{"name", "  Ada Q. Quill  "}, {"graduationYear", 2030}, {"country", "Other"}}, token_);
  ASSERT_EQ(updated.status, 200) << updated.text;
  // The name comes back with its outer spaces trimmed, while username and email keep the signed-in
  // Person's values.
  EXPECT_EQ(updated.body["user"], (json{{"name", "Ada Q. Quill"},
                                        {"username", "ada_quill"},
                                        {"email", "ada@example.com"},
                                        {"graduationYear", 2030},
                                        {"country", "Other"}}));
  // Reading the session afterwards shows the change was stored, not only echoed in the answer.
  EXPECT_EQ(call("GET", "/api/auth/session", std::nullopt, token_).body["user"],
            updated.body["user"]);

  // A subset changes just that; members it does not know are ignored.
  Answer partial =
      call("PATCH", "/api/me", json{{"country", "Japan"}, {"username", "hijack"}}, token_);
  ASSERT_EQ(partial.status, 200);
  EXPECT_EQ(partial.body["user"]["country"], "Japan");
  EXPECT_EQ(partial.body["user"]["name"], "Ada Q. Quill");
  // An unchanged username shows that the username member of the patch was ignored rather than
  // applied.
  EXPECT_EQ(partial.body["user"]["username"], "ada_quill");
}

TEST_F(ProfileApi, RefusalsNameTheFieldAndChangeNothing) {
  json before = call("GET", "/api/auth/session", std::nullopt, token_).body;
  struct Case {
    json body;
    std::string field;
  };
  // Each case pairs a body with the field the refusal must name in details.field, covering empty,
  // blank, multi-line and 101-character names, the years 1949 and 2101, and an unknown country.
  const Case cases[] = {
      {{{"name", ""}}, "name"},
      {{{"name", "\t "}}, "name"},
      {{{"name", "Line\nbreak"}}, "name"},
      {{{"name", std::string(101, 'x')}}, "name"},
      {{{"graduationYear", 1949}}, "graduationYear"},
      {{{"graduationYear", 2101}}, "graduationYear"},
      {{{"country", "Atlantis"}}, "country"},
      // One bad field spoils the whole change.
      {{{"name", "Fine Name"}, {"country", "Atlantis"}}, "country"},
  };
  for (const Case& c : cases) {
    Answer refused = call("PATCH", "/api/me", c.body, token_);
    EXPECT_EQ(refused.status, 400) << c.body.dump();
    EXPECT_EQ(refused.code(), "VALIDATION_ERROR");
    EXPECT_EQ(refused.body["details"]["field"], c.field) << c.body.dump();
  }
  // An empty object is also refused, though no single field is named.
  Answer empty = call("PATCH", "/api/me", json::object(), token_);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.code(), "VALIDATION_ERROR");
  // The whole session body is compared with the snapshot taken first, so no refused patch changed
  // anything.
  EXPECT_EQ(call("GET", "/api/auth/session", std::nullopt, token_).body, before);
}

TEST_F(ProfileApi, NeedsALiveToken) {
  // No token is passed, so the request is anonymous.
  Answer refused = call("PATCH", "/api/me", json{{"name", "Mallory"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.code(), "UNAUTHORIZED");
}

}  // namespace
}  // namespace vk::service::testing
