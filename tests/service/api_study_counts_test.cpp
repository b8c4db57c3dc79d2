// The builder's counts against a bank built by hand: for any pool, subjects and systems,
// the pairs in the counts answer add up to exactly the questions a test then draws.
#include <tuple>
#include <vector>

#include "qbank_content.hpp"
#include "qbank_format.hpp"
#include "store.hpp"
#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

// Checks the per-pair counts endpoint against a nine-question bank built by hand, and against real
// test creation. The fixture imports the bank. A learner then adds it and studies four single-pair
// tutor tests, ending each one, so every pair carries known unused, incorrect and marked numbers.
// For each case the test sums the matching pairs for one pool and two filter lists. It then
// creates a test with the same filter: the size drawn must equal that sum, and a sum of zero must
// give the no-match error.
const std::string kSlug = "tarnwick-step-2";

// Builds one question in the bank format. It has options A to E and A is always the key, so "A" is
// a right answer and "E" a wrong one. The stem, explanation and objective each carry the name.
json question(const std::string& name, const std::string& subject, const std::string& system) {
  return {{"id", name},
          {"subject", subject},
          {"system", system},
          {"stem", "Stem " + name},
          {"options", {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}}},
          {"answer", "A"},
          {"explanation", "Why " + name},
          {"objective", "Goal " + name}};
}

class StudyCountsApi : public StudyTest {
 protected:
  // Nine questions over five subject × system pairs; each subject and each system holds
  // several pairs, so the sums per subject or per system overstate a filter on both.
  void import_bank() {
    json bank = {{"format", 1},
                 {"slug", kSlug},
                 {"title", "Tarnwick Step 2"},
                 {"sample", false},
                 {"questions",
                  {question("pc1", "pathology", "cardiovascular"),
                   question("pc2", "pathology", "cardiovascular"),
                   question("pc3", "pathology", "cardiovascular"),
                   question("pr1", "pathology", "renal-urinary"),
                   question("pr2", "pathology", "renal-urinary"),
                   question("hc1", "pharmacology", "cardiovascular"),
                   question("hc2", "pharmacology", "cardiovascular"),
                   question("hs1", "pharmacology", "respiratory"),
                   question("yr1", "physiology", "renal-urinary")}}};
    // The bank is parsed from its JSON text and checked against kSlug with no image file. If there
    // are parse errors, the first one's text is printed.
    QbankParse parsed = parse_qbank(bank.dump(), QbankCheck{.slug = kSlug, .image_file = {}});
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
    auto store = open_store_beside();
    ASSERT_TRUE(QbankContent(*store).import_qbank(kSlug, *parsed.bank).ok());
  }

  // A tutor test on one pair, its items answered ("A" right, "E" wrong) or marked as
  // given, then ended.
  void study(const std::string& token, const std::string& subject, const std::string& system,
             int count, const std::vector<std::tuple<int, std::string, bool>>& items) {
    Answer created = create(token,
                            {{"mode", "tutor"},
                             {"pool", "all"},
                             {"subjects", {subject}},
                             {"systems", {system}},
                             {"count", count}},
                            kSlug);
    ASSERT_EQ(created.status, 201) << created.text;
    const std::string id = created.body["id"];
    // Item numbers count from 1 within the test. When a pair holds more questions than are drawn,
    // item 1 is whichever question came up, and the counts do not depend on which one.
    for (const auto& [n, choice, marked] : items) {
      if (!choice.empty()) {
        ASSERT_EQ(answer(token, id, n, choice).status, 200);
      }
      if (marked) {
        ASSERT_EQ(mark(token, id, n, true).status, 200);
      }
    }
    ASSERT_EQ(post(token, "/api/tests/" + id + "/end").status, 200);
  }
};

// Reads one pool's number from a pair or group entry. The pool called "all" is stored under the
// key "total"; every other pool is stored under its own name.
std::int64_t in_pool(const json& counts, const std::string& pool) {
  return counts[pool == "all" ? "total" : pool].get<std::int64_t>();
}

// An empty list means no filter, as in a create request, so every code passes.
bool holds(const std::vector<std::string>& chosen, const std::string& code) {
  return chosen.empty() || std::ranges::find(chosen, code) != chosen.end();
}

TEST_F(StudyCountsApi, PairsGiveTheExactSizeOfEveryFilterAndTheDrawAgrees) {
  import_bank();
  const std::string token = learner_in(Person{});
  add_qbank(token, kSlug);
  // pharmacology × cardiovascular: one wrong and marked, one right.
  study(token, "pharmacology", "cardiovascular", 2, {{1, "E", true}, {2, "A", false}});
  // pathology × cardiovascular: one of three right.
  study(token, "pathology", "cardiovascular", 1, {{1, "A", false}});
  // physiology × renal-urinary: its one question wrong.
  study(token, "physiology", "renal-urinary", 1, {{1, "E", false}});
  // pathology × renal-urinary: one marked, never answered.
  study(token, "pathology", "renal-urinary", 1, {{1, "", true}});

  Answer counts = get(token, "/api/qbanks/" + kSlug + "/counts");
  ASSERT_EQ(counts.status, 200) << counts.text;
  auto pair = [](const char* subject, const char* system, int total, int unused, int incorrect,
                 int marked) {
    return json{{"subject", subject}, {"system", system},       {"total", total},
                {"unused", unused},   {"incorrect", incorrect}, {"marked", marked}};
  };
  // Pathology × renal-urinary still has both questions unused because marking alone does not use a
  // question. Pharmacology × cardiovascular has both used, one of them wrong and marked. The
  // expected array is ordered by subject, then system, and has no entry for pairs without
  // questions.
  EXPECT_EQ(counts.body["pairs"], (json{pair("pathology", "cardiovascular", 3, 2, 0, 0),
                                        pair("pathology", "renal-urinary", 2, 2, 0, 1),
                                        pair("pharmacology", "cardiovascular", 2, 0, 1, 1),
                                        pair("pharmacology", "respiratory", 1, 1, 0, 0),
                                        pair("physiology", "renal-urinary", 1, 0, 1, 0)}));

  struct Case {
    std::string pool;
    std::vector<std::string> subjects;
    std::vector<std::string> systems;
    std::int64_t expected;
  };
  // Worked example of the overstatement: pathology and pharmacology on cardiovascular sum 3 + 2 =
  // 5, while the two subjects' whole totals would give 5 + 3 = 8. The incorrect case likewise
  // takes only pharmacology × cardiovascular and physiology × renal-urinary, giving 1 + 1 = 2.
  const std::vector<Case> cases = {
      {"all", {}, {}, 9},
      {"unused", {}, {}, 5},
      {"all", {"pathology"}, {"cardiovascular"}, 3},
      {"unused", {"pathology"}, {"cardiovascular"}, 2},
      {"all", {"pathology", "pharmacology"}, {"cardiovascular"}, 5},
      {"incorrect", {"pharmacology", "physiology"}, {"cardiovascular", "renal-urinary"}, 2},
      {"marked", {"pathology"}, {"renal-urinary", "respiratory"}, 1},
      {"marked", {"pharmacology"}, {"renal-urinary", "respiratory"}, 0},
      // Each side alone has questions, the pair none.
      {"all", {"physiology"}, {"cardiovascular"}, 0},
      {"unused", {"pharmacology"}, {}, 1},
      {"all", {}, {"respiratory", "renal-urinary"}, 4},
  };
  for (const Case& c : cases) {
    // Labels any failure inside this iteration with the pool and both lists.
    SCOPED_TRACE(c.pool + " " + json(c.subjects).dump() + " " + json(c.systems).dump());
    std::int64_t sum = 0;
    // The counts were read once before the loop; creating and ending tests without answers leaves
    // every pool unchanged.
    for (const json& p : counts.body["pairs"]) {
      if (holds(c.subjects, p["subject"]) && holds(c.systems, p["system"]))
        sum += in_pool(p, c.pool);
    }
    EXPECT_EQ(sum, c.expected);

    // A count of 40 is more than the nine questions in the bank, so a successful draw returns
    // every match and its size tests the sum exactly.
    Answer created = create(token,
                            {{"mode", "tutor"},
                             {"pool", c.pool},
                             {"subjects", c.subjects},
                             {"systems", c.systems},
                             {"count", 40}},
                            kSlug);
    if (c.expected == 0) {
      EXPECT_EQ(created.status, 400) << created.text;
      EXPECT_EQ(created.error(), "No questions match this pool, subjects and systems.");
      continue;
    }
    ASSERT_EQ(created.status, 201) << created.text;
    EXPECT_EQ(created.body["count"], c.expected);
    EXPECT_EQ(created.body["items"].size(), static_cast<std::size_t>(c.expected));
    ASSERT_EQ(post(token, "/api/tests/" + created.body["id"].get<std::string>() + "/end").status,
              200);
  }
}

}  // namespace
}  // namespace vk::service::testing
