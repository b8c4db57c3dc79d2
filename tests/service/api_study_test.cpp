// The study endpoints as a learner uses them: what is shown when, who may see what, which
// questions a test draws, answers given once, and the performance figures.
#include <algorithm>
#include <set>
#include <thread>

#include "qbank_format.hpp"
#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

// Drives the study endpoints through the fixture's HTTP helpers for learners on the fixture's
// four-question bank, q1 to q4. The tests check when keys and explanations become visible and that
// tests and banks answer only their owner. They cover how a new test's body is validated and what
// a test draws, and that an item keeps its first answer under retries and races. They also check
// the performance and share figures for two learners and the caps on open tests and on creations.
// Most tests move the fixture clock with advance, so timers, ordering by time and rate windows
// come out exact.
const Person kBo{.name = "Bo Rell",
                 .username = "bo_rell",
                 .email = "bo@example.com",
                 .password = "another horse battery"};

class StudyApi : public StudyTest {};

// Whether any explanation of these questions is in the text.
bool shows_key_of(const std::string& text, const std::set<std::string>& questions) {
  for (const std::string& question : questions) {
    // Explanations carry the text "Why <name>", so any reply body can be searched for a leaked key
    // without knowing its shape.
    if (text.find("Why " + question) != std::string::npos) return true;
  }
  return false;
}

// Gives the four names minus one, so a check can allow the key of the item just answered and
// forbid the rest.
std::set<std::string> all_but(const std::string& question) {
  std::set<std::string> rest = {"q1", "q2", "q3", "q4"};
  rest.erase(question);
  return rest;
}

TEST_F(StudyApi, TheKeyNeverLeavesBeforeItMay) {
  const std::string token = learner_in(Person{});

  // Tutor: nothing before an item is answered, then that item's key and nothing more.
  const std::string tutor = new_test(token);
  // questions_of maps each item number to a question name, so q[1] is the question at item 1.
  auto q = questions_of(token, tutor);
  ASSERT_EQ(q.size(), 4u);
  Answer state = get(token, "/api/tests/" + tutor);
  // Before any answer, no item carries a verdict and the score counts nothing answered out of all
  // four.
  for (const json& item : state.body["items"]) EXPECT_TRUE(item["correct"].is_null());
  EXPECT_EQ(state.body["score"], (json{{"correct", 0}, {"answered", 0}, {"total", 4}}));
  for (int n = 1; n <= 4; ++n) {
    Answer item = get(token, "/api/tests/" + tutor + "/items/" + std::to_string(n));
    EXPECT_TRUE(item.body["answer"].is_null()) << item.text;
    EXPECT_FALSE(shows_key_of(item.text, {"q1", "q2", "q3", "q4"})) << item.text;
  }
  // Review stays closed while the test runs, even in tutor mode.
  EXPECT_EQ(get(token, "/api/tests/" + tutor + "/review").code(), "TEST_NOT_ENDED");

  // Answers item 1 with its right choice; the reply then carries that item's verdict, key and
  // explanation.
  Answer answered = answer(token, tutor, 1, kKey.at(q[1]));
  ASSERT_EQ(answered.status, 200) << answered.text;
  EXPECT_EQ(answered.body["answer"]["correct"], true);
  EXPECT_EQ(answered.body["answer"]["correctChoice"], kKey.at(q[1]));
  EXPECT_EQ(answered.body["answer"]["explanation"], "Why " + q[1]);
  state = get(token, "/api/tests/" + tutor);
  // The items array counts from 0, so index 0 is item 1 and index 1 is item 2.
  EXPECT_EQ(state.body["items"][0]["correct"], true);
  EXPECT_TRUE(state.body["items"][1]["correct"].is_null());
  EXPECT_EQ(state.body["score"], (json{{"correct", 1}, {"answered", 1}, {"total", 4}}));
  Answer second = get(token, "/api/tests/" + tutor + "/items/2");
  EXPECT_TRUE(second.body["answer"].is_null());
  // The joined texts of item 2 and the test state must hold no explanation of the three other
  // questions.
  EXPECT_FALSE(shows_key_of(second.text + state.text, all_but(q[1])));

  // Timed: nothing until the test ends, on any endpoint, not even in the counts.
  const std::string timed = new_test(token, {{"mode", "timed"}});
  auto t = questions_of(token, timed);
  // A wrong answer in a timed test echoes only the choice; the verdict and key stay hidden.
  Answer wrong = answer(token, timed, 1, kWrong.at(t[1]));
  ASSERT_EQ(wrong.status, 200) << wrong.text;
  EXPECT_EQ(wrong.body["choice"], kWrong.at(t[1]));
  EXPECT_TRUE(wrong.body["answer"].is_null());
  // seen gathers every reply body, so one search at the end covers all of them.
  std::string seen = wrong.text;
  state = get(token, "/api/tests/" + timed);
  EXPECT_TRUE(state.body["score"].is_null());
  for (const json& item : state.body["items"]) EXPECT_TRUE(item["correct"].is_null());
  seen += state.text;
  for (int n = 1; n <= 4; ++n) {
    Answer item = get(token, "/api/tests/" + timed + "/items/" + std::to_string(n));
    EXPECT_TRUE(item.body["answer"].is_null());
    seen += item.text;
  }
  // The list shows both tests with no score for the timed one. The bank counts still show nothing
  // incorrect, so the wrong timed answer does not leak through any aggregate either.
  Answer list = get(token, "/api/qbanks/tarnwick-step-1/tests");
  ASSERT_EQ(list.body["tests"].size(), 2u);
  EXPECT_EQ(list.body["tests"][0]["id"], timed);  // newest first
  EXPECT_TRUE(list.body["tests"][0]["score"].is_null());
  EXPECT_EQ(get(token, "/api/qbanks/tarnwick-step-1/counts").body["total"]["incorrect"], 0);
  Answer figures = get(token, "/api/qbanks/tarnwick-step-1/performance");
  EXPECT_EQ(figures.body["overall"]["answered"], 1);  // the tutor answer only
  EXPECT_EQ(get(token, "/api/tests/" + timed + "/review").code(), "TEST_NOT_ENDED");
  EXPECT_FALSE(shows_key_of(seen, {"q1", "q2", "q3", "q4"})) << seen;

  // Once it ends, everything.
  Answer ended = post(token, "/api/tests/" + timed + "/end");
  EXPECT_EQ(ended.body["state"], "ended");
  EXPECT_EQ(ended.body["score"], (json{{"correct", 0}, {"answered", 1}, {"total", 4}}));
  for (const json& item : ended.body["items"]) EXPECT_EQ(item["correct"], false);
  Answer review = get(token, "/api/tests/" + timed + "/review");
  ASSERT_EQ(review.status, 200) << review.text;
  EXPECT_EQ(review.body["test"]["state"], "ended");
  ASSERT_EQ(review.body["items"].size(), 4u);
  for (const json& item : review.body["items"]) {
    const std::string name = t[item["n"].get<int>()];
    EXPECT_EQ(item["answer"]["correctChoice"], kKey.at(name));
    EXPECT_EQ(item["answer"]["explanation"], "Why " + name);
    EXPECT_EQ(item["answer"]["correct"], false);
    // Only item 1 was answered, so the other items have no choice even though their keys are now
    // shown.
    if (item["n"] != 1) {
      EXPECT_TRUE(item["choice"].is_null());
    }
  }
  // After the end, the plain item endpoint also shows the key of an unanswered item.
  EXPECT_EQ(get(token, "/api/tests/" + timed + "/items/2").body["answer"]["correctChoice"],
            kKey.at(t[2]));
  // The wrong timed answer reaches the counts only now.
  EXPECT_EQ(get(token, "/api/qbanks/tarnwick-step-1/counts").body["total"]["incorrect"], 1);
}

TEST_F(StudyApi, OnlyTheOwnerStudiesAndOnlyTheirOwnTests) {
  const std::string ada = learner_in(Person{});
  const std::string bo = learner_in(kBo);
  const json body = {{"mode", "tutor"}, {"pool", "all"}, {"count", 5}};
  // On a bank the learner does not own, every bank endpoint answers 403, and on an unknown slug
  // 404. Creation is included in both.
  for (const auto& [slug, status, code] : std::vector<std::tuple<std::string, int, std::string>>{
           {"tarnwick-step-2", 403, "QBANK_NOT_OWNED"}, {"no-such-bank", 404, "NOT_FOUND"}}) {
    const std::string base = "/api/qbanks/" + slug;
    for (const Answer& refused : {get(ada, base + "/counts"), get(ada, base + "/tests"),
                                  get(ada, base + "/performance"), create(ada, body, slug)}) {
      EXPECT_EQ(refused.status, status) << slug << " " << refused.text;
      EXPECT_EQ(refused.code(), code) << slug;
    }
  }
  // Ada can use tarnwick-step-1 without add_qbank, while a request with no token at all gets 401.
  EXPECT_EQ(get(ada, "/api/qbanks/tarnwick-step-1/counts").status, 200);
  EXPECT_EQ(get("", "/api/qbanks/tarnwick-step-1/counts").status, 401);

  // Bo's test is not there for Ada, whatever she asks of it.
  const std::string test = new_test(bo);
  const std::string base = "/api/tests/" + test;
  // Every route on another learner's test answers exactly as for a test that does not exist: 404
  // NOT_FOUND rather than a permission error.
  const Answer strangers[] = {
      get(ada, base),           get(ada, base + "/items/1"),  answer(ada, test, 1, "A"),
      mark(ada, test, 1, true), post(ada, base + "/suspend"), post(ada, base + "/resume"),
      post(ada, base + "/end"), get(ada, base + "/review"),
  };
  for (const Answer& refused : strangers) {
    EXPECT_EQ(refused.status, 404) << refused.text;
    EXPECT_EQ(refused.code(), "NOT_FOUND");
  }
  // Bo's test shows that none of Ada's attempts took effect: it is still running, and item 1 is
  // neither answered nor marked.
  Answer untouched = get(bo, base);
  EXPECT_EQ(untouched.body["state"], "running");
  EXPECT_EQ(untouched.body["items"][0]["answered"], false);
  EXPECT_EQ(untouched.body["items"][0]["marked"], false);
  EXPECT_TRUE(get(ada, "/api/qbanks/tarnwick-step-1/tests").body["tests"].empty());

  // Malformed or out-of-range ids are also 404. These are non-numbers, 0, a negative id, an
  // unknown id, item 0, item 5 in a four-item test and a leading zero.
  for (const std::string& path : std::vector<std::string>{
           "/api/tests/abc", "/api/tests/0", "/api/tests/999", "/api/tests/-1", base + "/items/0",
           base + "/items/5", base + "/items/x", base + "/items/01"}) {
    EXPECT_EQ(get(bo, path).status, 404) << path;
  }
}

TEST_F(StudyApi, EachBadMemberOfANewTestIsNamed) {
  const std::string token = learner_in(Person{});
  const json good = {{"mode", "timed"},
                     {"pool", "all"},
                     {"subjects", json::array()},
                     {"systems", json::array()},
                     {"count", 10}};
  struct Case {
    json change;  // merged into the good body; null members are removed
    std::string field;
  };
  // The count must be 1 to 40. Zero and 41 fail, and so do a fraction, a string, a boolean and the
  // largest unsigned 64-bit value. The lists must be arrays of known code strings, so one unknown
  // code among valid ones fails the whole list.
  const Case cases[] = {
      {{{"mode", "exam"}}, "mode"},
      {{{"mode", 1}}, "mode"},
      {{{"mode", nullptr}}, "mode"},
      {{{"pool", "new"}}, "pool"},
      {{{"pool", nullptr}}, "pool"},
      {{{"subjects", "pharmacology"}}, "subjects"},
      {{{"subjects", {"pharmacy"}}}, "subjects"},
      {{{"subjects", {1}}}, "subjects"},
      {{{"systems", {"cardiovascular", "heart"}}}, "systems"},
      {{{"systems", {{"code", "renal-urinary"}}}}, "systems"},
      {{{"count", 0}}, "count"},
      {{{"count", 41}}, "count"},
      {{{"count", -3}}, "count"},
      {{{"count", 2.5}}, "count"},
      {{{"count", "10"}}, "count"},
      {{{"count", true}}, "count"},
      {{{"count", 18446744073709551615ULL}}, "count"},
      {{{"count", nullptr}}, "count"},
  };
  // A null member deletes the key, so that a missing field is tested; any other value replaces the
  // good member.
  for (const Case& c : cases) {
    json body = good;
    for (const auto& [name, value] : c.change.items()) {
      if (value.is_null()) {
        body.erase(name);
      } else {
        body[name] = value;
      }
    }
    Answer refused = create(token, body);
    // Each case changes one member, and details.field must name exactly that member.
    EXPECT_EQ(refused.status, 400) << body.dump();
    EXPECT_EQ(refused.code(), "VALIDATION_ERROR") << body.dump();
    EXPECT_EQ(refused.body["details"]["field"], c.field) << body.dump();
    EXPECT_FALSE(refused.error().empty());
  }
  // A body that is JSON but not an object, and text that is not JSON at all, both give
  // INVALID_JSON rather than a field error.
  EXPECT_EQ(send_raw("POST", "/api/qbanks/tarnwick-step-1/tests", "[1]", "application/json", token)
                .code(),
            "INVALID_JSON");
  EXPECT_EQ(
      send_raw("POST", "/api/qbanks/tarnwick-step-1/tests", "{", "application/json", token).code(),
      "INVALID_JSON");
  // Nothing was created by any of them; lists left out mean all.
  EXPECT_TRUE(get(token, "/api/qbanks/tarnwick-step-1/tests").body["tests"].empty());
  Answer lean = create(token, {{"mode", "tutor"}, {"pool", "all"}, {"count", 1}});
  EXPECT_EQ(lean.status, 201) << lean.text;
  EXPECT_EQ(lean.body["subjects"], json::array());
}

TEST_F(StudyApi, WhenNothingMatchesThePoolIsNamedAndFewerThanAskedIsAllThereIs) {
  const std::string token = learner_in(Person{});
  add_qbank(token, "halden-pharmacology");  // in the catalog, but without questions
  // Each case is empty for a fresh learner. There are no marked or incorrect answers yet and no
  // anatomy questions, and pathology's only question is cardiovascular. All are reported on the
  // pool field.
  const std::pair<std::string, json> empty[] = {
      {"tarnwick-step-1", {{"pool", "marked"}}},
      {"tarnwick-step-1", {{"pool", "incorrect"}}},
      {"tarnwick-step-1", {{"subjects", {"anatomy"}}}},
      {"tarnwick-step-1", {{"subjects", {"pathology"}}, {"systems", {"renal-urinary"}}}},
      {"halden-pharmacology", json::object()},
  };
  for (const auto& [slug, change] : empty) {
    json body = {{"mode", "tutor"}, {"pool", "all"}, {"count", 10}};
    // update merges the change into the base body, replacing the pool or adding filters.
    body.update(change);
    Answer refused = create(token, body, slug);
    EXPECT_EQ(refused.status, 400) << body.dump();
    EXPECT_EQ(refused.body["details"]["field"], "pool") << body.dump();
    EXPECT_EQ(refused.error(), "No questions match this pool, subjects and systems.");
  }
  // Asking for 40 questions from a four-question bank draws all four without error. The timed
  // limit is 90 000 ms per item drawn, 4 × 90 000 = 360 000, not per item asked.
  Answer all = create(token, {{"mode", "timed"}, {"pool", "all"}, {"count", 40}});
  ASSERT_EQ(all.status, 201) << all.text;
  EXPECT_EQ(all.body["count"], 4);
  EXPECT_EQ(all.body["items"].size(), 4u);
  EXPECT_EQ(all.body["clock"], (json{{"limitMs", 4 * 90000}, {"usedMs", 0}, {"running", true}}));
  // Pharmacology or physiology on renal-urinary matches q2 and q4; q1 is pharmacology but
  // cardiovascular.
  const std::string one = new_test(
      token, {{"subjects", {"pharmacology", "physiology"}}, {"systems", {"renal-urinary"}}});
  auto q = questions_of(token, one);
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ((std::set<std::string>{q[1], q[2]}), (std::set<std::string>{"q2", "q4"}));
}

TEST_F(StudyApi, PoolsFollowTheLatestAnswerAndTheLatestMark) {
  const std::string token = learner_in(Person{});
  const std::string first = new_test(token);
  // Each step checks the reply and moves the clock 1 s, so every answer and mark has its own later
  // time and the latest one is clear.
  auto step = [&](const Answer& done) {
    EXPECT_EQ(done.status, 200) << done.text;
    advance(1000);
  };
  step(answer(token, first, item_of(token, first, "q1"), "A"));  // right
  step(answer(token, first, item_of(token, first, "q2"), "E"));  // wrong
  step(mark(token, first, item_of(token, first, "q3"), true));
  step(mark(token, first, item_of(token, first, "q4"), true));
  step(mark(token, first, item_of(token, first, "q4"), false));
  // After the first test, q3 and q4 are unused because they were only marked, and q2 is incorrect.
  // Only q3 is marked, because q4's mark was taken back.
  Answer counts = get(token, "/api/qbanks/tarnwick-step-1/counts");
  EXPECT_EQ(counts.body["total"],
            (json{{"total", 4}, {"unused", 2}, {"incorrect", 1}, {"marked", 1}}));

  // A second test: q2 now right, q1 now wrong; q3's mark taken back here, q4 marked again.
  const std::string second = new_test(token);
  step(answer(token, second, item_of(token, second, "q2"), "B"));
  step(answer(token, second, item_of(token, second, "q1"), "C"));
  step(mark(token, second, item_of(token, second, "q3"), false));  // never marked here: no-op
  EXPECT_EQ(get(token, "/api/qbanks/tarnwick-step-1/counts").body["total"]["marked"], 1);
  // Marking and then unmarking q3 in this test does clear the mark the first test left.
  step(mark(token, second, item_of(token, second, "q3"), true));
  step(mark(token, second, item_of(token, second, "q3"), false));
  step(mark(token, second, item_of(token, second, "q4"), true));

  // The latest states are q1 wrong, q2 right, q3 unmarked and q4 marked. That gives unused q3 and
  // q4, incorrect q1 and marked q4.
  counts = get(token, "/api/qbanks/tarnwick-step-1/counts");
  ASSERT_EQ(counts.status, 200) << counts.text;
  EXPECT_EQ(counts.body["sample"], false);
  EXPECT_EQ(counts.body["total"],
            (json{{"total", 4}, {"unused", 2}, {"incorrect", 1}, {"marked", 1}}));
  // The group lists cover the full subject and system lists and keep entries with zero questions.
  ASSERT_EQ(counts.body["subjects"].size(), qbank_subjects().size());
  ASSERT_EQ(counts.body["systems"].size(), qbank_systems().size());
  auto group = [&](const char* list, const std::string& code) {
    for (const json& entry : counts.body[list]) {
      if (entry["code"] == code) return entry;
    }
    return json();
  };
  EXPECT_EQ(counts.body["subjects"][0], (json{{"code", "anatomy"},
                                              {"name", "Anatomy"},
                                              {"total", 0},
                                              {"unused", 0},
                                              {"incorrect", 0},
                                              {"marked", 0}}));
  // The numbers are total, unused, incorrect and marked. Pharmacology holds q1 and q2, pathology
  // q3 and physiology q4; cardiovascular holds q1 and q3, and renal-urinary q2 and q4.
  const std::tuple<const char*, std::string, json> expected[] = {
      {"subjects", "pharmacology", {2, 0, 1, 0}}, {"subjects", "pathology", {1, 1, 0, 0}},
      {"subjects", "physiology", {1, 1, 0, 1}},   {"systems", "cardiovascular", {2, 1, 1, 0}},
      {"systems", "renal-urinary", {2, 1, 0, 1}},
  };
  for (const auto& [list, code, numbers] : expected) {
    json found = group(list, code);
    EXPECT_EQ((json{found["total"], found["unused"], found["incorrect"], found["marked"]}), numbers)
        << code;
  }

  // New tests draw from exactly those pools.
  const std::pair<std::string, std::set<std::string>> pools[] = {{"unused", {"q3", "q4"}},
                                                                 {"incorrect", {"q1"}},
                                                                 {"marked", {"q4"}},
                                                                 {"all", {"q1", "q2", "q3", "q4"}}};
  // The set of names drawn for each pool must equal that pool exactly.
  for (const auto& [pool, questions] : pools) {
    auto drawn = questions_of(token, new_test(token, {{"pool", pool}}));
    std::set<std::string> names;
    for (const auto& [n, name] : drawn) names.insert(name);
    EXPECT_EQ(names, questions) << pool;
  }
}

TEST_F(StudyApi, AnAnswerIsGivenOnceAndARetryGetsTheSameItem) {
  const std::string token = learner_in(Person{});
  const std::string test = new_test(token, {{"count", 3}});
  Answer first = answer(token, test, 1, "B");
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["choice"], "B");
  EXPECT_EQ(first.body["answer"]["answers"], 1);
  // The same choice again counts as a retry: it returns the identical reply, and the answer count
  // stays at 1.
  EXPECT_EQ(answer(token, test, 1, "B").body, first.body);
  Answer other = answer(token, test, 1, "C");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.code(), "ALREADY_ANSWERED");
  EXPECT_EQ(get(token, "/api/tests/" + test + "/items/1").body["choice"], "B");

  // None of these bodies answers item 2: a choice must be a string holding one capital letter from
  // A to E.
  for (const json& bad : {json{{"choice", "F"}}, json{{"choice", "a"}}, json{{"choice", ""}},
                          json{{"choice", "AB"}}, json{{"choice", 1}}, json::object()}) {
    Answer refused = call("POST", "/api/tests/" + test + "/items/2/answer", bad, token);
    EXPECT_EQ(refused.status, 400) << bad.dump();
    EXPECT_EQ(refused.body["details"]["field"], "choice") << bad.dump();
  }

  // While the test is suspended, a new answer is refused, but a retry of item 1 still returns its
  // stored reply and marking still works.
  EXPECT_EQ(post(token, "/api/tests/" + test + "/suspend").body["state"], "suspended");
  EXPECT_EQ(answer(token, test, 2, "A").code(), "TEST_SUSPENDED");
  EXPECT_EQ(answer(token, test, 1, "B").body, first.body);
  EXPECT_EQ(mark(token, test, 2, true).body, (json{{"n", 2}, {"marked", true}}));
  EXPECT_EQ(post(token, "/api/tests/" + test + "/resume").body["state"], "running");
  EXPECT_EQ(post(token, "/api/tests/" + test + "/end").body["state"], "ended");
  // After the end, new answers give TEST_ENDED, while retries and conflicting choices behave as
  // before.
  EXPECT_EQ(answer(token, test, 1, "B").body, first.body);
  EXPECT_EQ(answer(token, test, 1, "C").code(), "ALREADY_ANSWERED");
  EXPECT_EQ(answer(token, test, 2, "A").code(), "TEST_ENDED");
  EXPECT_EQ(mark(token, test, 1, true).status, 200);  // marking while reviewing
  // None of the refused calls stored anything: there is one answer, and item 2 is still
  // unanswered.
  Answer state = get(token, "/api/tests/" + test);
  EXPECT_EQ(state.body["score"]["answered"], 1);
  EXPECT_EQ(state.body["items"][1]["answered"], false);
}

TEST_F(StudyApi, SimultaneousAnswersToOneItemLeaveExactlyOne) {
  const std::string token = learner_in(Person{});
  const std::string test = new_test(token, {{"count", 1}});
  std::vector<int> statuses(8);
  std::vector<std::thread> posts;
  // Eight threads answer item 1 at once, alternating B and A, and each writes only its own status
  // slot.
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    posts.emplace_back([&, i] { statuses[i] = answer(token, test, 1, i % 2 ? "A" : "B").status; });
  }
  for (auto& thread : posts) thread.join();
  const std::string kept = get(token, "/api/tests/" + test + "/items/1").body["choice"];
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // Whichever choice was stored, requests with that choice get 200 as retries and the others get
    // 409.
    EXPECT_EQ(statuses[i], (i % 2 ? "A" : "B") == kept ? 200 : 409) << i;
  }
  // Only one answer was recorded for the item.
  EXPECT_EQ(get(token, "/api/tests/" + test + "/items/1").body["answer"]["answers"], 1);
}

TEST_F(StudyApi, PerformanceAgainstAHandComputedHistoryOfTwoLearners) {
  const std::string ada = learner_in(Person{});
  const std::string bo = learner_in(kBo);
  // With no answers, used is 0 and every average is null, while total is still the bank's four
  // questions.
  Answer none = get(ada, "/api/qbanks/tarnwick-step-1/performance");
  EXPECT_EQ(none.body, (json{{"used", 0},
                             {"total", 4},
                             {"averageTimeMs", nullptr},
                             {"overall", {{"answered", 0}, {"correct", 0}, {"average", nullptr}}},
                             {"subjects", json::array()},
                             {"systems", json::array()},
                             {"tests", json::array()}}));

  // Ada: q1 right, q2 wrong, q3 right, ended; then q1 wrong in a running tutor test, and q4
  // right in a running timed test. Bo: q1 right, q2 right, q4 wrong, ended.
  const std::string first = new_test(ada);
  // Each item is looked up by question name because the draw order is not fixed.
  answer(ada, first, item_of(ada, first, "q1"), "A");
  answer(ada, first, item_of(ada, first, "q2"), "E");
  answer(ada, first, item_of(ada, first, "q3"), "C");
  advance(60'000);
  post(ada, "/api/tests/" + first + "/end");
  const std::string again = new_test(ada);
  answer(ada, again, item_of(ada, again, "q1"), "E");
  const std::string timed = new_test(ada, {{"mode", "timed"}});
  answer(ada, timed, item_of(ada, timed, "q4"), "D");
  const std::string bos = new_test(bo);
  answer(bo, bos, item_of(bo, bos, "q1"), "A");
  answer(bo, bos, item_of(bo, bos, "q2"), "B");
  answer(bo, bos, item_of(bo, bos, "q4"), "E");
  post(bo, "/api/tests/" + bos + "/end");

  // Every learner's share of right answers: q1 2/3, q2 1/2, q3 1, q4 1/2.
  auto near = [](const json& value, double expected) {
    // Averages are compared within 1e-9 because they are sums of thirds and halves in floating
    // point.
    return value.is_number() && std::abs(value.get<double>() - expected) < 1e-9;
  };
  // Until the timed test ends, Ada's figures count only the answers with a known verdict: four
  // answers (q1 twice, q2 and q3), two of them right. The average is the mean of every learner's
  // share of right answers for the questions behind them: (2/3 + 1/2 + 1) / 3.
  Answer figures = get(ada, "/api/qbanks/tarnwick-step-1/performance");
  ASSERT_EQ(figures.status, 200) << figures.text;
  const json& f = figures.body;
  EXPECT_EQ(f["used"], 4);  // the timed answer is an answer, only its verdict waits
  EXPECT_EQ(f["total"], 4);
  EXPECT_EQ(f["overall"]["answered"], 4);
  EXPECT_EQ(f["overall"]["correct"], 2);
  EXPECT_TRUE(near(f["overall"]["average"], (2.0 / 3 + 0.5 + 1) / 3)) << f["overall"];
  // A subject appears only once it has answers, in the subject list's order. Pathology (q3) comes
  // first, then pharmacology (q1 twice and q2).
  ASSERT_EQ(f["subjects"].size(), 2u) << f["subjects"];
  EXPECT_EQ(f["subjects"][0]["code"], "pathology");  // list order
  EXPECT_EQ(f["subjects"][0]["name"], "Pathology");
  EXPECT_EQ(f["subjects"][0]["answered"], 1);
  EXPECT_EQ(f["subjects"][0]["correct"], 1);
  EXPECT_TRUE(near(f["subjects"][0]["average"], 1.0));
  EXPECT_EQ(f["subjects"][1]["code"], "pharmacology");
  EXPECT_EQ(f["subjects"][1]["answered"], 3);
  EXPECT_EQ(f["subjects"][1]["correct"], 1);
  // Pharmacology averages the shares of q1 and q2: (2/3 + 1/2) / 2 = 7/12.
  EXPECT_TRUE(near(f["subjects"][1]["average"], (2.0 / 3 + 0.5) / 2));
  ASSERT_EQ(f["systems"].size(), 2u) << f["systems"];
  // Cardiovascular holds q1 and q3, with three answers and two right. Renal-urinary has only Ada's
  // wrong q2, yet its average is q2's share across all learners, 1/2.
  EXPECT_EQ(f["systems"][0]["code"], "cardiovascular");
  EXPECT_EQ(f["systems"][0]["answered"], 3);
  EXPECT_EQ(f["systems"][0]["correct"], 2);
  EXPECT_TRUE(near(f["systems"][0]["average"], (2.0 / 3 + 1) / 2));
  EXPECT_EQ(f["systems"][1]["code"], "renal-urinary");
  EXPECT_EQ(f["systems"][1]["answered"], 1);
  EXPECT_EQ(f["systems"][1]["correct"], 0);
  EXPECT_TRUE(near(f["systems"][1]["average"], 0.5));
  // Only ended tests are listed; the first ended 60 s after the clock's start.
  ASSERT_EQ(f["tests"].size(), 1u);
  EXPECT_EQ(f["tests"][0]["id"], first);
  EXPECT_EQ(f["tests"][0]["mode"], "tutor");
  EXPECT_EQ(f["tests"][0]["correct"], 2);
  EXPECT_EQ(f["tests"][0]["total"], 4);
  EXPECT_EQ(f["tests"][0]["endedAt"], utc_timestamp(kStart + 60'000));

  // The timed test ends: its answer counts, and physiology appears.
  advance(1000);
  // Once the timed test ends, q4's right answer joins: five answers, three right. q4's share of
  // 1/2 (Ada right, Bo wrong) enters the average, and physiology sorts ahead of pathology in the
  // subject list's order.
  post(ada, "/api/tests/" + timed + "/end");
  const json after = get(ada, "/api/qbanks/tarnwick-step-1/performance").body;
  EXPECT_EQ(after["overall"]["answered"], 5);
  EXPECT_EQ(after["overall"]["correct"], 3);
  EXPECT_TRUE(near(after["overall"]["average"], (2.0 / 3 + 0.5 + 1 + 0.5) / 4));
  ASSERT_EQ(after["subjects"].size(), 3u);
  EXPECT_EQ(after["subjects"][0]["code"], "physiology");  // list order
  EXPECT_EQ(after["tests"].size(), 2u);
  EXPECT_EQ(after["tests"][1]["id"], timed);  // oldest first

  // Bo's own figures cover q1 and q2 right and q4 wrong, averaged over those questions' shares
  // across both learners.
  const json bos_figures = get(bo, "/api/qbanks/tarnwick-step-1/performance").body;
  EXPECT_EQ(bos_figures["overall"]["answered"], 3);
  EXPECT_EQ(bos_figures["overall"]["correct"], 2);
  EXPECT_TRUE(near(bos_figures["overall"]["average"], (2.0 / 3 + 0.5 + 0.5) / 3));

  // The shares an answered item shows count every learner's answers.
  Answer q1 = get(bo, "/api/tests/" + bos + "/items/" + std::to_string(item_of(bo, bos, "q1")));
  // q1 had three answers: Ada's A and E, and Bo's A. That gives A 2/3 and E 1/3, and B, which
  // nobody chose, is still reported as 0.
  EXPECT_EQ(q1.body["answer"]["answers"], 3);
  EXPECT_TRUE(near(q1.body["answer"]["shares"]["A"], 2.0 / 3));
  EXPECT_TRUE(near(q1.body["answer"]["shares"]["E"], 1.0 / 3));
  EXPECT_TRUE(near(q1.body["answer"]["shares"]["B"], 0.0));
}

// One question, so that twenty tests and more fit in the small bank many times over.
const json kOneQuestion = {{"mode", "tutor"}, {"pool", "all"}, {"count", 1}};

TEST_F(StudyApi, OpenTestsPerQbankAreCappedAndAnEndedTestFreesASlot) {
  const std::string token = learner_in(Person{});
  const std::string bo = learner_in(kBo);
  const std::string list = "/api/qbanks/tarnwick-step-1/tests";
  // Twenty open tests, the first of them timed: one question, 90 s.
  std::vector<std::string> open = {new_test(token, {{"mode", "timed"}, {"count", 1}})};
  while (open.size() < 20) open.push_back(new_test(token, {{"count", 1}}));

  // The 21st open test is refused. Retry-After, 90, matches the time left on the timed test, the
  // first open test that will end by itself.
  Answer full = create(token, kOneQuestion);
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.code(), "TOO_MANY_OPEN_TESTS");
  EXPECT_EQ(full.error(),
            "You have 20 tests in this QBank that haven’t ended. End one before you create "
            "another.");
  EXPECT_EQ(full.header("Retry-After"), "90");  // when the timed test runs out
  EXPECT_EQ(get(token, list).body["tests"].size(), 20u);
  EXPECT_EQ(create(bo, kOneQuestion).status, 201);  // another learner's are their own

  // A suspended test is still open; an ended one is not.
  ASSERT_EQ(post(token, "/api/tests/" + open[1] + "/suspend").status, 200);
  EXPECT_EQ(create(token, kOneQuestion).code(), "TOO_MANY_OPEN_TESTS");
  ASSERT_EQ(post(token, "/api/tests/" + open[1] + "/end").status, 200);
  // Ending open[1] frees one slot, and the next creation takes it at once.
  EXPECT_EQ(create(token, kOneQuestion).status, 201);
  EXPECT_EQ(create(token, kOneQuestion).code(), "TOO_MANY_OPEN_TESTS");

  // A timed test whose time ran out has ended, though nobody has looked at it since.
  advance(90'000);
  // The timed test's clock ran out during the advance, so its slot is free without any request to
  // that test.
  EXPECT_EQ(create(token, kOneQuestion).status, 201);
  Answer again = create(token, kOneQuestion);
  EXPECT_EQ(again.code(), "TOO_MANY_OPEN_TESTS");
  EXPECT_EQ(again.header("Retry-After"), "60");  // no clock runs: only the learner frees one
  // Listed are the 20 open tests plus open[1] and the timed test, both ended: 22 in all.
  EXPECT_EQ(get(token, list).body["tests"].size(), 22u);
}

TEST_F(StudyApi, CreationsAtOnceCountEachOtherAgainstTheCap) {
  const std::string token = learner_in(Person{});
  for (int i = 0; i < 16; ++i) new_test(token, {{"count", 1}});
  // With 16 tests open, eight simultaneous creations must count each other: exactly four fill the
  // cap to 20 and four are refused.
  std::vector<int> statuses(8);
  std::vector<std::thread> creators;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    creators.emplace_back([&, i] { statuses[i] = create(token, kOneQuestion).status; });
  }
  for (auto& thread : creators) thread.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 4);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 4);
  EXPECT_EQ(get(token, "/api/qbanks/tarnwick-step-1/tests").body["tests"].size(), 20u);
}

TEST_F(StudyApi, AnAccountCreatesAtMostSixtyTestsInTenMinutesOverAllItsQbanks) {
  const std::string token = learner_in(Person{});
  const std::string bo = learner_in(kBo);
  add_qbank(token, "tarnwick-step-2");
  // Ten at the start, fifty more a minute and a half later, each ended at once.
  auto create_and_end = [&] {
    const std::string test = new_test(token, {{"count", 1}});
    ASSERT_EQ(post(token, "/api/tests/" + test + "/end").status, 200);
  };
  // Each test is ended at once, so the cap of 20 open tests never applies before the rate limit
  // does.
  for (int i = 0; i < 10; ++i) create_and_end();
  advance(90'000);
  for (int i = 0; i < 50; ++i) create_and_end();

  // The 61st creation within ten minutes is refused.
  Answer limited = create(token, kOneQuestion);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.code(), "RATE_LIMITED");
  // The first ten leave the window 510 s from now.
  EXPECT_EQ(limited.header("Retry-After"), "510");
  // The 510 s in Retry-After is shown in the message as 9 minutes.
  EXPECT_EQ(limited.error(),
            "You’ve created 60 tests in the last 10 minutes. Try again in 9 minutes.");
  // The limit counts the whole account across its banks, while Bo keeps a separate count.
  EXPECT_EQ(create(token, kOneQuestion, "tarnwick-step-2").code(), "RATE_LIMITED");
  EXPECT_EQ(create(bo, kOneQuestion).status, 201);
  // All sixty went to tarnwick-step-1.
  EXPECT_EQ(get(token, "/api/qbanks/tarnwick-step-1/tests").body["tests"].size(), 60u);

  // One millisecond before the first ten leave the window, Retry-After shows the remaining 1 ms as
  // 1 s. One millisecond later the window holds only 50, and creation succeeds.
  advance(509'999);
  EXPECT_EQ(create(token, kOneQuestion).header("Retry-After"), "1");
  advance(1);
  EXPECT_EQ(create(token, kOneQuestion, "tarnwick-step-2").status, 201);
}

TEST_F(StudyApi, RepeatedCodesAreOneCodeAndStoredOnce) {
  const std::string token = learner_in(Person{});
  // What a client that repeats itself sends, some 30 KB of it.
  json subjects = json::array();
  // With i = 0 the first entry is pharmacology, so repeated codes keep first-seen order:
  // pharmacology, then pathology.
  for (int i = 0; i < 2000; ++i) subjects.push_back(i % 2 ? "pathology" : "pharmacology");
  Answer created = create(token, {{"mode", "tutor"},
                                  {"pool", "all"},
                                  {"subjects", subjects},
                                  {"systems", {"cardiovascular", "cardiovascular"}},
                                  {"count", 40}});
  ASSERT_EQ(created.status, 201) << created.text;
  const json once_each = {{"subjects", {"pharmacology", "pathology"}},
                          {"systems", {"cardiovascular"}}};
  EXPECT_EQ(created.body["subjects"], once_each["subjects"]);
  EXPECT_EQ(created.body["systems"], once_each["systems"]);
  // q1 and q3, each once.
  EXPECT_EQ(created.body["count"], 2);
  const std::string test = created.body["id"];
  auto questions = questions_of(token, test);
  EXPECT_EQ((std::set<std::string>{questions[1], questions[2]}),
            (std::set<std::string>{"q1", "q3"}));

  // The test's state is read back from what was stored.
  json state = get(token, "/api/tests/" + test).body;
  EXPECT_EQ(state["subjects"], once_each["subjects"]);
  EXPECT_EQ(state["systems"], once_each["systems"]);
  // Answering item 1 moves one of the two drawn questions from unused to incorrect, so unused goes
  // from 4 to 3.
  ASSERT_EQ(answer(token, test, 1, "E").status, 200);
  json counts = get(token, "/api/qbanks/tarnwick-step-1/counts").body;
  EXPECT_EQ(counts["total"]["unused"], 3);
  EXPECT_EQ(counts["total"]["incorrect"], 1);
}

}  // namespace
}  // namespace vk::service::testing
