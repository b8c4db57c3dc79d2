// A timed test is a block: a choice is recorded when made and may be changed until the
// block ends, and the service's clock decides what counts. The time on each item is what
// the client reports, held within the test's own clock.
#include <string>

#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

class StudyBlock : public StudyTest {
 protected:
  json state(const std::string& token, const std::string& test) {
    return get(token, "/api/tests/" + test).body;
  }
  Answer spend(const std::string& token, const std::string& test, int n, const json& body) {
    return call("POST", "/api/tests/" + test + "/items/" + std::to_string(n) + "/time", body,
                token);
  }
  Answer answer_after(const std::string& token, const std::string& test, int n,
                      const std::string& choice, std::int64_t time_ms) {
    return call("POST", "/api/tests/" + test + "/items/" + std::to_string(n) + "/answer",
                json{{"choice", choice}, {"timeMs", time_ms}}, token);
  }
  // A one-question tutor test on q3 (the only pathology question) with `ms` on it.
  json pathology_in(const std::string& token, std::int64_t ms) {
    const std::string test = new_test(token, {{"subjects", {"pathology"}}, {"count", 1}});
    advance(ms);
    EXPECT_EQ(answer_after(token, test, 1, "C", ms).status, 200);
    return post(token, "/api/tests/" + test + "/end").body;
  }
};

TEST_F(StudyBlock, ChoicesAreReplacedUntilTheEndAndRefusedAfterTheLimit) {
  const std::string token = learner_in(Person{});
  // Two questions: 180 s.
  const std::string test =
      new_test(token, {{"mode", "timed"}, {"subjects", {"pharmacology"}}, {"count", 2}});
  auto names = questions_of(token, test);

  // Item 1: wrong, then right; item 2: right, then wrong. The tally of the list of tests
  // follows each change in both directions.
  ASSERT_EQ(answer(token, test, 1, kWrong.at(names[1])).status, 200);
  Answer changed = answer(token, test, 1, kKey.at(names[1]));
  ASSERT_EQ(changed.status, 200) << changed.text;
  EXPECT_EQ(changed.body["choice"], kKey.at(names[1]));
  EXPECT_TRUE(changed.body["answer"].is_null());  // no key before the block ends
  EXPECT_EQ(answer(token, test, 1, kKey.at(names[1])).body, changed.body);  // a retry
  ASSERT_EQ(answer(token, test, 2, kKey.at(names[2])).status, 200);
  advance(60'000);
  ASSERT_EQ(answer(token, test, 2, kWrong.at(names[2])).status, 200);
  EXPECT_EQ(get(token, "/api/tests/" + test + "/items/2").body["choice"], kWrong.at(names[2]));

  // Suspended, the block takes no change; resumed, it does again.
  ASSERT_EQ(post(token, "/api/tests/" + test + "/suspend").status, 200);
  EXPECT_EQ(answer(token, test, 2, kKey.at(names[2])).code(), "TEST_SUSPENDED");
  ASSERT_EQ(post(token, "/api/tests/" + test + "/resume").status, 200);

  // The limit passes: what arrived before it counts, what arrives after is refused.
  advance(120'000);
  Answer late = answer(token, test, 2, kKey.at(names[2]));
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.code(), "TEST_ENDED");
  EXPECT_NE(late.body["error"].get<std::string>().find("Time is up"), std::string::npos);
  json ended = state(token, test);
  EXPECT_EQ(ended["state"], "ended");
  EXPECT_EQ(ended["score"], (json{{"correct", 1}, {"answered", 2}, {"total", 2}}));
  EXPECT_EQ(ended["items"][1]["choice"], kWrong.at(names[2]));
  json listed = get(token, "/api/qbanks/tarnwick-step-1/tests").body["tests"][0];
  EXPECT_EQ(listed["score"], ended["score"]);
  // A retry of a choice the block received still gets its item, now with the key.
  Answer retried = answer(token, test, 1, kKey.at(names[1]));
  EXPECT_EQ(retried.status, 200);
  EXPECT_EQ(retried.body["answer"]["correct"], true);
  // The peers' share of each letter counts the kept choice only.
  EXPECT_EQ(retried.body["answer"]["answers"], 1);

  // A tutor test still locks its first answer.
  const std::string tutor = new_test(token, {{"count", 1}});
  ASSERT_EQ(answer(token, tutor, 1, "A").status, 200);
  EXPECT_EQ(answer(token, tutor, 1, "B").code(), "ALREADY_ANSWERED");
}

TEST_F(StudyBlock, TheTimeOnEachItemIsBoundedByTheTestsClock) {
  const std::string token = learner_in(Person{});
  const std::string test = new_test(token, {{"mode", "timed"}, {"count", 2}});
  advance(30'000);
  EXPECT_EQ(spend(token, test, 1, {{"timeMs", 20'000}}).body, (json{{"n", 1}, {"timeMs", 20'000}}));
  // Reports are totals: a smaller or repeated one changes nothing, so a retry is harmless.
  EXPECT_EQ(spend(token, test, 1, {{"timeMs", 5'000}}).body["timeMs"], 20'000);
  EXPECT_EQ(spend(token, test, 1, {{"timeMs", 20'000}}).body["timeMs"], 20'000);
  // 30 s have run: item 2 may hold what item 1 left.
  EXPECT_EQ(spend(token, test, 2, {{"timeMs", 50'000}}).body["timeMs"], 10'000);
  advance(20'000);
  Answer answered = answer_after(token, test, 2, "A", 25'000);
  ASSERT_EQ(answered.status, 200) << answered.text;
  EXPECT_EQ(answered.body["timeMs"], 25'000);
  EXPECT_EQ(answer_after(token, test, 2, "A", 25'000).body, answered.body);

  // A suspended clock gives no more room, however long the learner stays away.
  ASSERT_EQ(post(token, "/api/tests/" + test + "/suspend").status, 200);
  advance(3'600'000);
  EXPECT_EQ(spend(token, test, 2, {{"timeMs", 3'000'000}}).body["timeMs"], 30'000);

  for (const json& bad : {json{{"timeMs", -1}}, json{{"timeMs", "5"}}, json{{"timeMs", 1.5}},
                          json{{"timeMs", 86'400'001}}, json::object()}) {
    Answer refused = spend(token, test, 1, bad);
    EXPECT_EQ(refused.status, 400) << bad.dump();
    EXPECT_EQ(refused.body["details"]["field"], "timeMs") << bad.dump();
  }
  Answer bad_answer = call("POST", "/api/tests/" + test + "/items/1/answer",
                           json{{"choice", "B"}, {"timeMs", -5}}, token);
  EXPECT_EQ(bad_answer.body["details"]["field"], "timeMs");
  json kept = state(token, test);
  EXPECT_EQ(kept["items"][0]["timeMs"], 20'000);
  EXPECT_EQ(kept["items"][0]["answered"], false);  // nothing stored from the refused answer
  EXPECT_EQ(spend(token, test, 3, {{"timeMs", 1}}).status, 404);

  // A tutor test's clock is the time since it was created.
  const std::string tutor = new_test(token, {{"count", 1}});
  advance(40'000);
  EXPECT_EQ(spend(token, tutor, 1, {{"timeMs", 3'600'000}}).body["timeMs"], 40'000);

  // Another account's test is not there for this one.
  const std::string other = learner_in(Person{.username = "bo_other", .email = "bo@example.com"});
  EXPECT_EQ(spend(other, test, 1, {{"timeMs", 1}}).status, 404);
  EXPECT_EQ(state(token, test)["items"][0]["timeMs"], 20'000);
}

TEST_F(StudyBlock, ResultsShowThePeersMedianAndStatsTheAverageTime) {
  const std::string ada = learner_in(Person{});
  const std::string bo = learner_in(Person{.username = "bo_peer", .email = "bo@example.com"});
  const std::string cy = learner_in(Person{.username = "cy_peer", .email = "cy@example.com"});
  json ada_test = pathology_in(ada, 10'000);
  pathology_in(bo, 20'000);
  json cy_test = pathology_in(cy, 60'000);

  // Ada's peers took 20 s and 60 s: the mean of the middle two. Cy's: 10 s and 20 s.
  json ada_now = state(ada, ada_test["id"].get<std::string>());
  EXPECT_EQ(ada_now["items"][0]["timeMs"], 10'000);
  EXPECT_EQ(ada_now["items"][0]["peerMedianTimeMs"], 40'000);
  EXPECT_EQ(state(cy, cy_test["id"].get<std::string>())["items"][0]["peerMedianTimeMs"], 15'000);
  json reviewed = get(ada, "/api/tests/" + ada_test["id"].get<std::string>() + "/review").body;
  EXPECT_EQ(reviewed["items"][0]["timeMs"], 10'000);
  EXPECT_EQ(reviewed["items"][0]["answer"]["peerMedianTimeMs"], 40'000);

  // A running test tells no peer times; Stats averages the answers whose time was kept.
  const std::string open = new_test(ada, {{"subjects", {"pathology"}}, {"count", 1}});
  EXPECT_TRUE(state(ada, open)["items"][0]["peerMedianTimeMs"].is_null());
  EXPECT_EQ(get(ada, "/api/qbanks/tarnwick-step-1/performance").body["averageTimeMs"], 10'000);
  advance(30'000);
  ASSERT_EQ(answer_after(ada, open, 1, "C", 30'000).status, 200);
  EXPECT_EQ(get(ada, "/api/qbanks/tarnwick-step-1/performance").body["averageTimeMs"], 20'000);
  const std::string fresh = learner_in(Person{.username = "di_fresh", .email = "di@example.com"});
  EXPECT_TRUE(
      get(fresh, "/api/qbanks/tarnwick-step-1/performance").body["averageTimeMs"].is_null());
}

}  // namespace
}  // namespace vk::service::testing
