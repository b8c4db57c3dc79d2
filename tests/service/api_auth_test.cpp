// Sign-up, e-mail verification, login, session, logout and the one-device rule, spoken
// over HTTP to the real server.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "service_fixture.hpp"
#include "store.hpp"

namespace vk::service::testing {
namespace {

// Fixture whose SetUp starts the service with the default settings_; tests that need other
// behaviour call start again with an edited copy, and some call stop() so they can read the log or
// the database files afterwards.
class AuthApi : public ServiceTest {
 protected:
  void SetUp() override { start(); }
};

// Covers the whole sign-up answer: a 201, exactly one mail addressed with the display name, the
// same link printed in the server output, and a 403 EMAIL_NOT_VERIFIED on login (not the 401 used
// for bad credentials).
TEST_F(AuthApi, SignUpCreatesAnUnverifiedAccountAndMailsALinkOnALineOfItsOwn) {
  Person ada;
  Answer created = sign_up(ada);
  ASSERT_EQ(created.status, 201) << created.text;

  // Each outbox entry is opened as a file, and the whole message is read into a string so its
  // headers can be searched.
  auto mails = outbox();
  ASSERT_EQ(mails.size(), 1u);
  std::ifstream in(mails[0]);
  std::stringstream message;
  message << in.rdbuf();
  EXPECT_NE(message.str().find("To: \"Ada Quill\" <ada@example.com>"), std::string::npos);
  EXPECT_NE(message.str().find("Content-Transfer-Encoding: 8bit"), std::string::npos);

  std::string link = verification_link_for(ada.email);
  // The link must be absolute and rooted at the running server's base URL, so a reader can open it
  // straight from the mail.
  EXPECT_TRUE(link.starts_with(service_->base_url() + "/api/auth/verify?token=")) << link;
  EXPECT_NE(service_->output().find("verification link for ada@example.com: " + link),
            std::string::npos);  // printed before the answer went out

  // The password is correct here; only the missing verification causes the refusal.
  Answer early = log_in(ada.username, ada.password);
  EXPECT_EQ(early.status, 403);
  EXPECT_EQ(early.code(), "EMAIL_NOT_VERIFIED");
  EXPECT_NE(early.error().find("Verify your email"), std::string::npos);
}

// Follows the link to a 200 HTML page confirming the address, then checks that the page can be
// reopened, that bad tokens fail, and that login then returns the user and two tokens.
TEST_F(AuthApi, TheMailedLinkVerifiesAndThenLoginSucceeds) {
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  Answer page = open_link(verification_link_for(ada.email));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.text.find("Email verified. You can sign in now."), std::string::npos);
  EXPECT_TRUE(page.header("Content-Type").starts_with("text/html"));

  // Opening the link again still says so; a forged token does not.
  EXPECT_EQ(open_link(verification_link_for(ada.email)).status, 200);
  // A token the server never issued gets 400 with the invalid-or-expired sentence.
  Answer forged = open_link(service_->base_url() + "/api/auth/verify?token=not-a-real-token");
  EXPECT_EQ(forged.status, 400);
  EXPECT_NE(forged.text.find("invalid or has expired"), std::string::npos);
  // A request with no token query at all is also a 400.
  EXPECT_EQ(call("GET", "/api/auth/verify").status, 400);

  Answer login = log_in(ada.username, ada.password);
  ASSERT_EQ(login.status, 200) << login.text;
  // 43 characters is the floor the database test explains: 256 bits written in base64url.
  EXPECT_GE(login.body["accessToken"].get<std::string>().size(), 43u);
  EXPECT_GE(login.body["refreshToken"].get<std::string>().size(), 43u);
  EXPECT_NE(login.body["accessToken"], login.body["refreshToken"]);
  // Whole-object equality means any extra key in user (for example a hash or an id) fails the
  // test, not just a wrong value.
  EXPECT_EQ(login.body["user"], (json{{"name", "Ada Quill"},
                                      {"username", "ada_quill"},
                                      {"email", "ada@example.com"},
                                      {"graduationYear", 2026},
                                      {"country", "Canada"}}));
}

// Models link scanners: HEAD and repeated GETs must only return a page holding a form, and
// verification happens only when that form is posted with the right token.
TEST_F(AuthApi, OpeningTheLinkVerifiesNothingUntilItsButtonIsPressed) {
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  const std::string link = verification_link_for(ada.email);
  // path drops the base URL so call() can fetch it; token is everything after "token=" (6
  // characters), which relies on the token being the last query parameter.
  const std::string path = link.substr(service_->base_url().size());
  const std::string token = link.substr(link.find("token=") + 6);
  // What a mail scanner does: fetch the link, maybe more than once, maybe HEAD only.
  for (const std::string method : {"HEAD", "GET", "GET"}) {
    Answer page = call(method, path);
    EXPECT_EQ(page.status, 200) << method;
    EXPECT_TRUE(page.header("Content-Type").starts_with("text/html")) << method;
  }
  // The page's button is a form that posts to the verify endpoint and carries the token in a field
  // named token.
  Answer page = call("GET", path);
  EXPECT_NE(page.text.find("<form method=\"post\" action=\"/api/auth/verify\">"),
            std::string::npos);
  EXPECT_NE(page.text.find("name=\"token\" value=\"" + token + "\""), std::string::npos);
  // Still unverified after three fetches, so none of them had any effect.
  EXPECT_EQ(log_in(ada.username, ada.password).code(), "EMAIL_NOT_VERIFIED");

  // Posts without the right token verify nothing either.
  const std::string form = "application/x-www-form-urlencoded";
  // Four wrong bodies: empty, an empty token, an unknown token, and the right token under another
  // field name; each gives 400.
  for (const std::string& body :
       {std::string(), std::string("token="), std::string("token=forged"), "other=" + token}) {
    EXPECT_EQ(send_raw("POST", "/api/auth/verify", body, form).status, 400) << body;
  }
  EXPECT_EQ(log_in(ada.username, ada.password).code(), "EMAIL_NOT_VERIFIED");

  // Only the urlencoded body token=<token> verifies; after it, login gives 200.
  Answer pressed = send_raw("POST", "/api/auth/verify", "token=" + token, form);
  EXPECT_EQ(pressed.status, 200);
  EXPECT_NE(pressed.text.find("Email verified. You can sign in now."), std::string::npos);
  EXPECT_EQ(log_in(ada.username, ada.password).status, 200);
  // Methods other than GET and POST on the verify path get 405, and the Allow header names exactly
  // those two.
  Answer wrong = call("PUT", path);
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("Allow"), "GET, POST");
}

// With auto_verify on, no mail is written and login works at once; it logs in by email, showing
// that the address is accepted as the login too.
TEST_F(AuthApi, AutoVerifyLetsNewAccountsSignInAtOnce) {
  Settings settings = settings_;
  settings.auto_verify = true;
  start(settings);
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(log_in(ada.email, ada.password).status, 200);
}

TEST_F(AuthApi, ATakenNameIsRefusedButATakenAddressAnswersLikeANewAccount) {
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  Person stranger;
  stranger.username = "someone_else";
  stranger.email = "new@example.com";
  stranger.password = "another password";
  // fresh is the answer for a truly new account; the taken-address answer below must match its
  // body and Content-Type exactly.
  Answer fresh = sign_up(stranger);
  ASSERT_EQ(fresh.status, 201);

  // User names are public: saying one is taken gives nothing away.
  Person twin = ada;
  // Usernames are compared without regard to case: ADA_QUILL collides with the existing ada_quill
  // and gets 409 USERNAME_TAKEN naming the field.
  twin.username = "ADA_QUILL";
  twin.email = "other@example.com";
  Answer refused = sign_up(twin);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.code(), "USERNAME_TAKEN");
  EXPECT_EQ(refused.body["details"]["field"], "username");

  // Whether an address has an account is its owner's business alone.
  Person intruder;
  intruder.username = "intruder";
  // Addresses are also matched without case, yet the answer is identical to a new account's, so
  // sign-up cannot be used to learn whether an address is registered.
  intruder.email = "ADA@Example.COM";
  intruder.password = "intruder password";
  Answer taken = sign_up(intruder);
  EXPECT_EQ(taken.status, 201);
  EXPECT_EQ(taken.body, fresh.body);
  EXPECT_EQ(taken.header("Content-Type"), fresh.header("Content-Type"));

  // Ada hears of it, and nothing about her account changed.
  auto mails = outbox();
  // Three mails: Ada's verification, the stranger's verification, and the notice to Ada; the
  // intruder got no verification mail. mails.back() takes the newest one, relying on the outbox
  // listing mails oldest first.
  ASSERT_EQ(mails.size(), 3u);
  std::ifstream in(mails.back());
  std::stringstream notice;
  notice << in.rdbuf();
  EXPECT_NE(notice.str().find("To: \"Ada Quill\" <ada@example.com>"), std::string::npos);
  EXPECT_NE(notice.str().find("Subject: Someone tried to sign up with your email address"),
            std::string::npos);
  EXPECT_NE(notice.str().find("(username ada_quill)"), std::string::npos);
  // The notice contains no URL at all, so it cannot be used to verify or reach the account.
  EXPECT_EQ(notice.str().find("http"), std::string::npos) << "a notice carries no link";
  // Ada's original link still works, so the intruder's attempt did not replace her token.
  EXPECT_EQ(open_link(verification_link_for(ada.email)).status, 200);
  // No account named intruder exists, and the intruder's password does not open Ada's account;
  // only her own password does.
  EXPECT_EQ(log_in("intruder", intruder.password).status, 401);
  EXPECT_EQ(log_in(ada.email, intruder.password).status, 401);
  EXPECT_EQ(log_in(ada.email, ada.password).status, 200);
}

// Eight threads sign up with the same default username and distinct addresses; exactly one must
// win with 201, seven get 409, and only the winner is mailed.
TEST_F(AuthApi, SimultaneousSignUpsForOneNameCreateOneAccount) {
  std::vector<std::thread> racers;
  // Sized before the threads start, so each thread writes only its own slot and the vector never
  // reallocates while they run; i is captured by value because the loop variable keeps changing.
  std::vector<int> statuses(8);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    racers.emplace_back([&, i] {
      Person twin;
      twin.email = "twin" + std::to_string(i) + "@example.com";
      statuses[i] = sign_up(twin).status;
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 7);
  EXPECT_EQ(outbox().size(), 1u);
}

// Each case breaks one field of an otherwise valid body; a null value means the field is removed,
// so a missing name is tested separately from a blank "   ".
TEST_F(AuthApi, SignUpNamesTheFieldOfEachViolation) {
  struct Case {
    const char* field;
    json value;
    const char* message;
  };
  const Case cases[] = {
      {"name", "   ", "Name is required."},
      {"name", nullptr, "Name is required."},
      {"name", 42, "Name must be text."},
      {"username", "ab", "Username must be at least 3 characters."},
      {"username", "ada-quill", "Username may contain only letters, digits and underscores."},
      {"username", "ada quill", "Username may contain only letters, digits and underscores."},
      {"email", "ada@", "Email must be a valid email address."},
      {"email", "not an address", "Email must be a valid email address."},
      {"password", "short", "Password must be at least 8 characters."},
      {"password", 12345678, "Password must be text."},
      {"graduationYear", 1949, "Graduation year must be a whole number from 1950 to 2100."},
      {"graduationYear", 2101, "Graduation year must be a whole number from 1950 to 2100."},
      {"graduationYear", 2020.5, "Graduation year must be a whole number from 1950 to 2100."},
      {"graduationYear", "2020", "Graduation year must be a whole number from 1950 to 2100."},
      {"country", "Narnia", "Country must be one of the listed countries."},
      {"country", "canada", "Country must be one of the listed countries."},
  };
  for (const Case& c : cases) {
    // A fresh valid body for each case, so the only violation is the one being tested.
    json body = Person{}.signup_body();
    if (c.value.is_null()) {
      body.erase(c.field);
    } else {
      body[c.field] = c.value;
    }
    Answer refused = call("POST", "/api/auth/signup", body);
    EXPECT_EQ(refused.status, 400) << c.field << " " << c.value;
    EXPECT_EQ(refused.code(), "VALIDATION_ERROR");
    EXPECT_EQ(refused.error(), c.message) << c.field << " " << c.value;
    EXPECT_EQ(refused.body["details"]["field"], c.field);
  }
  EXPECT_TRUE(outbox().empty());
  // 401 rather than 403 EMAIL_NOT_VERIFIED shows that no account exists under the default
  // username.
  EXPECT_EQ(log_in("ada_quill", Person{}.password).status, 401);  // nothing was created
}

TEST_F(AuthApi, SignUpTakesUserNamesOfThreeToThirtyTwoCharacters) {
  const struct {
    std::size_t length;
    int status;
    const char* message;
  } cases[] = {
      {2, 400, "Username must be at least 3 characters."},
      {3, 201, ""},
      {32, 201, ""},
      {33, 400, "Username must be at most 32 characters."},
  };
  int created = 0;
  for (const auto& c : cases) {
    Person person;
    // The fill letter moves on with each account created, so the two accounts that succeed don't
    // collide: length 2 uses 'a' and fails, 3 gives "aaa" (created becomes 1), 32 gives 32 'b's,
    // and 33 uses 'c' and fails.
    person.username = std::string(c.length, static_cast<char>('a' + created));
    person.email = "user" + std::to_string(c.length) + "@example.com";
    Answer answer = sign_up(person);
    EXPECT_EQ(answer.status, c.status) << c.length << ": " << answer.text;
    if (c.status == 201) {
      ++created;
      continue;
    }
    EXPECT_EQ(answer.code(), "VALIDATION_ERROR") << c.length;
    EXPECT_EQ(answer.error(), c.message) << c.length;
    EXPECT_EQ(answer.body["details"]["field"], "username") << c.length;
  }
  // created ends at 2, and each created account gets exactly one mail.
  EXPECT_EQ(outbox().size(), static_cast<std::size_t>(created));
}

// Signs up under weaker hash settings and checks that a login under stronger settings rewrites the
// stored hash.
TEST_F(AuthApi, LoginStoresAStrongerHashWhenTheSettingsHaveGrown) {
  const HashParams weaker{1, 8u * 1024u};
  const HashParams current{2, 16u * 1024u};
  Settings old_settings = settings_;
  old_settings.hash_params = weaker;
  old_settings.auto_verify = true;
  start(old_settings);
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);

  // Reads the stored hash from the database file; returns an empty string if the lookup fails or
  // finds no account, which the assertions below would then reject.
  auto stored_hash = [&] {
    auto store = open_store_beside();
    auto account = store->find_account(ada.username);
    return account && account.value() ? account.value()->password_hash : std::string();
  };
  PasswordHasher hasher(current, 1);
  // The server is stopped before each read, so the store is read after the server has finished
  // writing.
  stop();
  const std::string before = stored_hash();
  // Sanity check: under the current settings the hash written with the weaker ones must be flagged
  // as outdated, or the rest of the test would prove nothing.
  ASSERT_TRUE(hasher.needs_rehash(before)) << before;

  Settings new_settings = old_settings;
  new_settings.hash_params = current;
  start(new_settings);
  // The login is what triggers the upgrade: afterwards the hash has changed, no longer needs
  // rehashing, and still matches the password.
  ASSERT_EQ(log_in(ada.username, ada.password).status, 200);
  stop();
  const std::string after = stored_hash();
  EXPECT_NE(after, before);
  EXPECT_FALSE(hasher.needs_rehash(after)) << after;
  EXPECT_TRUE(hasher.verify(after, ada.password));

  start(new_settings);  // and the new hash lets the owner in
  EXPECT_EQ(log_in(ada.username, ada.password, kDeviceB).status, 200);
}

// A wrong password, an unknown username and an unknown address all give the same 401, code and
// sentence, so a failed login does not reveal which part was wrong.
TEST_F(AuthApi, LoginFailuresAreSentencesForThePerson) {
  Person ada;
  signed_in(ada);
  struct Case {
    std::string login;
    std::string password;
  };
  for (const Case& c : {Case{"ada_quill", "wrong password"}, Case{"nobody_here", ada.password},
                        Case{"nobody@example.com", "whatever1"}}) {
    Answer refused = log_in(c.login, c.password);
    EXPECT_EQ(refused.status, 401) << c.login;
    EXPECT_EQ(refused.code(), "INVALID_CREDENTIALS");
    EXPECT_EQ(refused.error(), "Invalid email/username or password.");
  }
  // Name or address, in any case, with stray blanks around it.
  for (const std::string login : {"ada_quill", "ADA_QUILL", "Ada@Example.com", " ada_quill "}) {
    EXPECT_EQ(log_in(login, ada.password).status, 200) << login;
  }
}

TEST_F(AuthApi, LoginChecksTheDeviceFields) {
  Person ada;
  signed_in(ada);
  struct Case {
    json device_id;
    json label;
    const char* field;
  };
  // deviceId must be a hyphenated UUID: unhyphenated, trailing-character, missing or numeric
  // values are refused; deviceLabel is refused when missing, 101 characters long, or containing a
  // newline.
  const Case cases[] = {
      {"not-a-uuid", "Linux", "deviceId"},
      {"6f1c2b3a4d5e4f608a7b9c0d1e2f3a4b", "Linux", "deviceId"},
      {"6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4bX", "Linux", "deviceId"},
      {nullptr, "Linux", "deviceId"},
      {12, "Linux", "deviceId"},
      {kDeviceA, nullptr, "deviceLabel"},
      {kDeviceA, std::string(101, 'x'), "deviceLabel"},
      {kDeviceA, "two\nlines", "deviceLabel"},
  };
  for (const Case& c : cases) {
    json body = {{"emailOrUsername", ada.username}, {"password", ada.password}};
    // A null in a case means the field is left out of the body entirely.
    if (!c.device_id.is_null()) body["deviceId"] = c.device_id;
    if (!c.label.is_null()) body["deviceLabel"] = c.label;
    Answer refused = call("POST", "/api/auth/login", body);
    EXPECT_EQ(refused.status, 400) << body.dump();
    EXPECT_EQ(refused.code(), "VALIDATION_ERROR");
    EXPECT_EQ(refused.body["details"]["field"], c.field) << body.dump();
  }
  // Upper-case hex is still a UUID.
  EXPECT_EQ(log_in(ada.username, ada.password, "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B").status, 200);
}

TEST_F(AuthApi, SessionAnswersTheUserAndRefusesAnythingButALiveToken) {
  Person ada;
  std::string token = signed_in(ada);
  Answer session = call("GET", "/api/auth/session", std::nullopt, token);
  ASSERT_EQ(session.status, 200);
  EXPECT_EQ(session.body["user"]["username"], "ada_quill");
  EXPECT_FALSE(session.body["user"].contains("avatarUrl"));  // absent, never null

  // An empty token, garbage, and a real token with one extra character each get 401 UNAUTHORIZED.
  for (const std::string& bad : {std::string(""), std::string("garbage"), token + "x"}) {
    Answer refused = call("GET", "/api/auth/session", std::nullopt, bad);
    EXPECT_EQ(refused.status, 401) << bad;
    EXPECT_EQ(refused.code(), "UNAUTHORIZED");
  }
  // The live token sent under the Basic scheme, with no token argument, is still refused, so the
  // scheme matters as well as the value.
  Answer basic =
      call("GET", "/api/auth/session", std::nullopt, "", {{"Authorization", "Basic " + token}});
  EXPECT_EQ(basic.status, 401);
}

// Both logins use the same default device, so the second does not revoke the first; logging out
// ends only the token sent, and that token cannot log out twice.
TEST_F(AuthApi, LogoutEndsOnlyThatSession) {
  Person ada;
  std::string first = signed_in(ada);
  std::string second = log_in(ada.username, ada.password).body.value("accessToken", "");
  Answer out = call("POST", "/api/auth/logout", std::nullopt, first);
  EXPECT_EQ(out.status, 204);
  EXPECT_TRUE(out.text.empty());
  EXPECT_EQ(call("GET", "/api/auth/session", std::nullopt, first).status, 401);
  EXPECT_EQ(call("POST", "/api/auth/logout", std::nullopt, first).status, 401);
  EXPECT_EQ(call("GET", "/api/auth/session", std::nullopt, second).status, 200);
}

// Signing in on device B makes every request from device A fail with 403 DEVICE_REVOKED, and the
// message names B by its label.
TEST_F(AuthApi, ASecondDeviceRevokesTheFirstAndNamesItself) {
  Person ada;
  std::string on_a = signed_in(ada, kDeviceA, "Linux");
  ASSERT_EQ(call("GET", "/api/downloads", std::nullopt, on_a).status, 200);

  Answer login_b = log_in(ada.email, ada.password, kDeviceB, "Ada’s laptop");
  ASSERT_EQ(login_b.status, 200);
  std::string on_b = login_b.body["accessToken"];

  // Revocation is checked on each authenticated route tried, not just the session endpoint.
  for (const char* path : {"/api/downloads", "/api/auth/session", "/api/catalog/qbanks"}) {
    Answer revoked = call("GET", path, std::nullopt, on_a);
    EXPECT_EQ(revoked.status, 403) << path;
    EXPECT_EQ(revoked.code(), "DEVICE_REVOKED");
    EXPECT_EQ(revoked.error(), "This account is now signed in on another device (Ada’s laptop).");
  }
  EXPECT_EQ(call("GET", "/api/downloads", std::nullopt, on_b).status, 200);

  // Signing in again on B keeps B's sessions; coming back to A revokes B in turn.
  Answer again_b = log_in(ada.username, ada.password, kDeviceB, "Ada’s laptop");
  ASSERT_EQ(again_b.status, 200);
  EXPECT_EQ(call("GET", "/api/downloads", std::nullopt, on_b).status, 200);
  EXPECT_EQ(call("GET", "/api/downloads", std::nullopt, again_b.body["accessToken"]).status, 200);

  // Returning to A revokes B in turn, so only one device holds live sessions at a time.
  std::string back_on_a =
      log_in(ada.username, ada.password, kDeviceA, "Linux").body.value("accessToken", "");
  EXPECT_EQ(call("GET", "/api/downloads", std::nullopt, back_on_a).status, 200);
  EXPECT_EQ(call("GET", "/api/downloads", std::nullopt, on_b).code(), "DEVICE_REVOKED");
}

TEST_F(AuthApi, ExpiredSessionsAnswer401) {
  Settings settings = settings_;
  settings.session_ttl_ms = 1000;
  start(settings);
  std::string token = signed_in(Person{});
  ASSERT_EQ(call("GET", "/api/auth/session", std::nullopt, token).status, 200);
  // Sleeps 100 ms past the 1000 ms lifetime set above, leaving margin for the token to be past its
  // expiry.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Answer expired = call("GET", "/api/auth/session", std::nullopt, token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.code(), "UNAUTHORIZED");
}

TEST_F(AuthApi, LoginOfAnUnverifiedAccountMailsAFreshLinkOnlyWhenTheOldOneIsGone) {
  Settings settings = settings_;
  settings.verification_ttl_ms = 1000;
  start(settings);
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  std::string first = verification_link_for(ada.email);

  // While the first link is still valid, a login attempt sends no new mail.
  EXPECT_EQ(log_in(ada.username, ada.password).code(), "EMAIL_NOT_VERIFIED");
  EXPECT_EQ(outbox().size(), 1u);  // the first link still works: no second mail

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(open_link(first).status, 400);  // expired
  // Once the link has expired, the next login attempt mails a new, different link and says so in
  // the error; that link verifies and login succeeds.
  Answer renewed = log_in(ada.username, ada.password);
  EXPECT_EQ(renewed.code(), "EMAIL_NOT_VERIFIED");
  EXPECT_NE(renewed.error().find("new verification link"), std::string::npos);
  ASSERT_EQ(outbox().size(), 2u);
  std::string second = verification_link_for(ada.email);
  EXPECT_NE(second, first);
  EXPECT_EQ(open_link(second).status, 200);
  EXPECT_EQ(log_in(ada.username, ada.password).status, 200);
}

TEST_F(AuthApi, TheLogNamesRequestsButNeverPasswordsOrTokens) {
  Person ada;
  std::string token = signed_in(ada);
  call("GET", "/api/downloads", std::nullopt, token);
  std::string link = verification_link_for(ada.email);
  std::string link_token = link.substr(link.find("token=") + 6);
  stop();  // a request is logged just after its answer; stopping waits for those lines
  std::string output = output_of_last_run();
  EXPECT_NE(output.find("GET /api/downloads 200"), std::string::npos);
  EXPECT_NE(output.find("POST /api/auth/login 200"), std::string::npos) << output;
  EXPECT_EQ(output.find(ada.password), std::string::npos);
  EXPECT_EQ(output.find(token), std::string::npos);
  // The link is printed once, on sign-up, for the person trying the service; the request
  // line of opening it carries the path only.
  EXPECT_NE(output.find("GET /api/auth/verify 200"), std::string::npos);
  // The link token appears exactly once, in the sign-up print; searching again from first + 1
  // finds nothing, so the request line for opening the link did not include the query.
  std::size_t first = output.find(link_token);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(output.find(link_token, first + 1), std::string::npos);
}

TEST_F(AuthApi, TheDatabaseKeepsNoPasswordOrTokenInClear) {
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  std::string link = verification_link_for(ada.email);
  std::string link_token = link.substr(link.find("token=") + 6);
  ASSERT_EQ(open_link(link).status, 200);
  Answer login = log_in(ada.username, ada.password);
  ASSERT_EQ(login.status, 200);
  std::string access = login.body["accessToken"];
  std::string refresh = login.body["refreshToken"];
  // Each token carries at least 256 bits: 43 base64url characters.
  for (const std::string& token : {access, refresh, link_token}) {
    EXPECT_GE(token.size(), 43u);
    // Only the base64url alphabet is allowed, with no padding or other characters.
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
  }
  // Concatenates every file whose name begins with service.sqlite3, read as raw bytes, so that
  // side files such as the write-ahead log are searched too.
  std::string stored;  // the database with its write-ahead log, as they lie on disk
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (!entry.path().filename().string().starts_with("service.sqlite3")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    stored += bytes.str();
  }
  // Finding the address in clear shows these are the right files, which gives the absence checks
  // below their meaning.
  ASSERT_NE(stored.find("ada@example.com"), std::string::npos);  // the right files
  // The password is kept as an argon2id encoded hash.
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
  // None of the four secrets appears anywhere in those bytes as written.
  for (const std::string& secret : {ada.password, access, refresh, link_token}) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace vk::service::testing
