// The clock of a timed test lives on the service: it runs while no program shows it, stops
// while the test is suspended, survives a restart and ends the test when it runs out.
#include <atomic>
#include <thread>
#include <vector>

#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

class StudyClock : public StudyTest {
 protected:
  json state(const std::string& token, const std::string& test) {
    return get(token, "/api/tests/" + test).body;
  }
};

TEST_F(StudyClock, RunsPausesSurvivesARestartAndEndsTheTestWhenItRunsOut) {
  const std::string token = learner_in(Person{});
  // Two questions: 180 s.
  const std::string test =
      new_test(token, {{"mode", "timed"}, {"subjects", {"pharmacology"}}, {"count", 2}});
  const std::string base = "/api/tests/" + test;
  EXPECT_EQ(state(token, test)["clock"],
            (json{{"limitMs", 180'000}, {"usedMs", 0}, {"running", true}}));

  advance(30'000);
  EXPECT_EQ(state(token, test)["clock"]["usedMs"], 30'000);
  json suspended = post(token, base + "/suspend").body;
  EXPECT_EQ(suspended["state"], "suspended");
  EXPECT_EQ(suspended["clock"],
            (json{{"limitMs", 180'000}, {"usedMs", 30'000}, {"running", false}}));
  EXPECT_EQ(post(token, base + "/suspend").body, suspended);  // again: as it is

  advance(600'000);  // ten minutes away
  EXPECT_EQ(state(token, test)["clock"]["usedMs"], 30'000);
  EXPECT_EQ(answer(token, test, 1, "A").code(), "TEST_SUSPENDED");
  EXPECT_EQ(mark(token, test, 1, true).status, 200);

  const std::int64_t resumed_at = now();
  EXPECT_EQ(post(token, base + "/resume").body["clock"]["running"], true);
  EXPECT_EQ(post(token, base + "/resume").body["state"], "running");
  advance(60'000);
  EXPECT_EQ(state(token, test)["clock"]["usedMs"], 90'000);

  // Nobody looks, and the service restarts: the clock went on all the same.
  stop();
  advance(20'000);
  start();
  EXPECT_EQ(state(token, test)["clock"]["usedMs"], 110'000);
  ASSERT_EQ(answer(token, test, 1, "A").status, 200);

  // Well past the limit: the next reader finds the test ended when the time ran out.
  advance(500'000);
  json ended = state(token, test);
  EXPECT_EQ(ended["state"], "ended");
  EXPECT_EQ(ended["clock"], (json{{"limitMs", 180'000}, {"usedMs", 180'000}, {"running", false}}));
  EXPECT_EQ(ended["endedAt"], utc_timestamp(resumed_at + 150'000));
  EXPECT_FALSE(ended["score"].is_null());
  EXPECT_EQ(answer(token, test, 2, "A").code(), "TEST_ENDED");
  EXPECT_EQ(post(token, base + "/suspend").code(), "TEST_ENDED");
  EXPECT_EQ(post(token, base + "/resume").code(), "TEST_ENDED");
  advance(5'000);
  EXPECT_EQ(post(token, base + "/end").body["endedAt"], ended["endedAt"]);
  EXPECT_EQ(get(token, base + "/review").status, 200);
}

TEST_F(StudyClock, ATestThatRanOutUnseenCountsInTheBuilderAndTheList) {
  const std::string token = learner_in(Person{});
  const std::string test = new_test(token, {{"mode", "timed"}, {"count", 1}});
  ASSERT_EQ(answer(token, test, 1, "E").status, 200);  // every key but E: wrong
  EXPECT_EQ(get(token, "/api/qbanks/tarnwick-step-1/counts").body["total"]["incorrect"], 0);
  advance(90'000);
  // Neither call reads the test itself.
  EXPECT_EQ(get(token, "/api/qbanks/tarnwick-step-1/counts").body["total"]["incorrect"], 1);
  json listed = get(token, "/api/qbanks/tarnwick-step-1/tests").body["tests"][0];
  EXPECT_EQ(listed["state"], "ended");
  EXPECT_EQ(listed["endedAt"], utc_timestamp(kStart + 90'000));
  EXPECT_EQ(listed["score"], (json{{"correct", 0}, {"answered", 1}, {"total", 1}}));
}

TEST_F(StudyClock, TutorTestsHaveNoClockButPauseAndEndAlike) {
  const std::string token = learner_in(Person{});
  const std::string test = new_test(token, {{"count", 2}});
  const std::string base = "/api/tests/" + test;
  EXPECT_TRUE(state(token, test)["clock"].is_null());
  advance(10 * 3'600'000);  // no limit
  EXPECT_EQ(state(token, test)["state"], "running");
  EXPECT_EQ(post(token, base + "/suspend").body["state"], "suspended");
  EXPECT_EQ(post(token, base + "/end").body["state"], "ended");
  EXPECT_EQ(state(token, test)["endedAt"], utc_timestamp(kStart + 10 * 3'600'000));
}

TEST_F(StudyClock, SuspendAndResumeRacingEachOtherChargeNoMoreThanTheTimeThatPassed) {
  // Every reading of the clock moves it on, as the real one moves between two requests.
  constexpr std::int64_t kTick = 10;
  settings_.clock = [clock = clock_] { return clock->fetch_add(kTick) + kTick; };
  const std::string token = learner_in(Person{});
  const std::int64_t before = now();
  // Four questions: 360 s, far more than the toggles below move the clock.
  const std::string test = new_test(token, {{"mode", "timed"}, {"count", 4}});
  const std::string base = "/api/tests/" + test;

  std::vector<std::thread> togglers;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 8; ++i) {
    togglers.emplace_back([&, i] {
      for (int n = 0; n < 100; ++n) {
        const bool suspend = (n + i) % 2 == 0;
        if (post(token, base + (suspend ? "/suspend" : "/resume")).status != 200) ++failures;
      }
    });
  }
  for (auto& thread : togglers) thread.join();
  EXPECT_EQ(failures, 0);

  json suspended = post(token, base + "/suspend").body;
  ASSERT_EQ(suspended["state"], "suspended");
  const std::int64_t used = suspended["clock"]["usedMs"];
  const std::int64_t passed = now() - before;
  EXPECT_GT(used, 0);
  EXPECT_LE(used, passed);
  EXPECT_EQ(state(token, test)["clock"]["usedMs"], used);
}

}  // namespace
}  // namespace vk::service::testing
