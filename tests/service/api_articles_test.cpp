// The Medical library of a bank (its articles, their search, tests built from an article),
// what a re-import does to a learner's answers when options move, and retired questions.
#include <algorithm>
#include <set>
#include <vector>

#include "qbank_content.hpp"
#include "qbank_format.hpp"
#include "store.hpp"
#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

const std::string kBase = "/api/qbanks/tarnwick-step-1";

json question(const std::string& name, const std::string& subject, const std::string& system,
              const std::string& key) {
  return {{"id", name},
          {"subject", subject},
          {"system", system},
          {"stem", "Stem " + name},
          {"options", {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}}},
          {"answer", key},
          {"explanation", "Why " + name},
          {"objective", "Goal " + name}};
}

json article(const std::string& id, const std::string& title, const std::string& subject,
             const std::string& system, const std::string& body) {
  return {{"id", id},
          {"title", title},
          {"subject", subject},
          {"system", system},
          {"updated", "2026-11-02"},
          {"body", body},
          {"references", "KDIGO 2024 guideline.\n\n  Second reference, 2023.  \n"}};
}

// The study fixture's four questions (q1…q4, keys A to D), with a library: q1 and q2 name
// the potassium article, q3's explanation links to a heading of the anemia one, q4 links
// to none.
json library_bank() {
  json q1 = question("q1", "pharmacology", "cardiovascular", "A");
  q1["articles"] = {"potassium"};
  json q2 = question("q2", "pharmacology", "renal-urinary", "B");
  q2["articles"] = {"potassium"};
  json q3 = question("q3", "pathology", "cardiovascular", "C");
  q3["explanation"] = "Why q3; see [the causes](article:anemia#causes-of-hemolysis).";
  json potassium =
      article("potassium", "Hyperkalemia and the renal tubule", "physiology", "renal-urinary",
              "Potassium balance depends on the distal tubule. Hemolytic samples read falsely "
              "high.\n\n## Causes\n\nAldosterone deficiency, as in Addison’s disease.\n\n"
              "## Treatment\n\n| Drug | Onset |\n|---|---|\n| Calcium gluconate | minutes |\n");
  json anemia = article("anemia", "Hemolytic anemias", "pathology", "hematology-oncology",
                        "Red cells break down early. A café-au-lait patch is unrelated.\n\n"
                        "## Causes of hemolysis\n\nSpherocytosis and G6PD deficiency.\n\n"
                        "### Lab findings\n\nHaptoglobin falls. See "
                        "[its treatment](article:potassium#treatment).\n");
  json bank = {
      {"format", 2}, {"slug", "tarnwick-step-1"}, {"title", "Tarnwick Step 1"}, {"sample", false}};
  bank["questions"] = {q1, q2, q3, question("q4", "physiology", "renal-urinary", "D")};
  bank["articles"] = {potassium, anemia};
  return bank;
}

class ArticlesApi : public StudyTest {
 protected:
  void import(const json& bank) {
    QbankParse parsed =
        parse_qbank(bank.dump(2), QbankCheck{.slug = "tarnwick-step-1", .image_file = {}});
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
    auto store = open_store_beside();
    auto imported = QbankContent(*store).import_qbank("tarnwick-step-1", *parsed.bank);
    ASSERT_TRUE(imported.ok()) << imported.error().message;
  }

  // The library bank imported before the first start; the learner signed in with it added.
  std::string reader_in(const Person& person = Person{}) {
    if (!bank_ready_) {
      import(library_bank());
      bank_ready_ = true;
      start();
    }
    return learner_in(person);
  }

  std::vector<std::string> ids(const Answer& list) {
    std::vector<std::string> out;
    for (const json& item : list.body["articles"]) out.push_back(item["id"].get<std::string>());
    return out;
  }

  Answer search(const std::string& token, const std::string& q) {
    return get(token, kBase + "/articles?q=" + q);
  }
};

const Person kBo{.name = "Bo Lind", .username = "bo_lind", .email = "bo@example.com"};

TEST_F(ArticlesApi, TheLibraryListsEveryArticleAndOpensOneWithItsHeadingsAndQuestions) {
  const std::string token = reader_in();
  Answer list = get(token, kBase + "/articles");
  ASSERT_EQ(list.status, 200) << list.text;
  // By system, then subject: hematology-oncology before renal-urinary.
  EXPECT_EQ(list.body["articles"], (json{{{"id", "anemia"},
                                          {"title", "Hemolytic anemias"},
                                          {"subject", "pathology"},
                                          {"system", "hematology-oncology"},
                                          {"updated", "2026-11-02"}},
                                         {{"id", "potassium"},
                                          {"title", "Hyperkalemia and the renal tubule"},
                                          {"subject", "physiology"},
                                          {"system", "renal-urinary"},
                                          {"updated", "2026-11-02"}}}));

  Answer anemia = get(token, kBase + "/articles/anemia");
  ASSERT_EQ(anemia.status, 200) << anemia.text;
  EXPECT_EQ(anemia.body["title"], "Hemolytic anemias");
  EXPECT_TRUE(anemia.body["body"].get<std::string>().starts_with("Red cells break down early."));
  EXPECT_EQ(anemia.body["references"], (json{"KDIGO 2024 guideline.", "Second reference, 2023."}));
  EXPECT_EQ(anemia.body["headings"],
            (json{{{"level", 2}, {"text", "Causes of hemolysis"}, {"slug", "causes-of-hemolysis"}},
                  {{"level", 3}, {"text", "Lab findings"}, {"slug", "lab-findings"}}}));
  // Linked from q3's explanation only.
  EXPECT_EQ(anemia.body["questionCount"], 1);
  EXPECT_EQ(get(token, kBase + "/articles/potassium").body["questionCount"], 2);
}

TEST_F(ArticlesApi, SearchFindsWordsAndTheirStartsWithoutCaseOrAccents) {
  const std::string token = reader_in();
  struct Case {
    std::string q;  // as sent, already percent-encoded
    std::vector<std::string> found;
    json terms;
  };
  const std::vector<Case> cases = {
      {"potassium", {"potassium"}, {"potassium"}},
      {"POTASS", {"potassium"}, {"potass"}},
      // A match in the title ranks above one in the body alone.
      {"hemoly", {"anemia", "potassium"}, {"hemoly"}},
      // The body says "café" and "Addison’s"; the query may or may not carry the accent.
      {"cafe", {"anemia"}, {"cafe"}},
      {"Caf%C3%A9", {"anemia"}, {"cafe"}},
      {"%C3%A1ddison", {"potassium"}, {"addison"}},
      // Every word must be there, in the title or the body.
      {"renal+tubul", {"potassium"}, {"renal", "tubul"}},
      {"renal+spherocytosis", {}, {"renal", "spherocytosis"}},
      {"zebra", {}, {"zebra"}},
      // Search syntax is plain text: no operators, columns, phrases or negation.
      {"-potassium", {"potassium"}, {"potassium"}},
      {"%22potassium%22+OR+zebra", {}, {"potassium", "or", "zebra"}},
      {"title%3Apotassium", {}, {"title", "potassium"}},
      {"NEAR(potassium", {}, {"near", "potassium"}},
      {"potassium%5E*%3A%27", {"potassium"}, {"potassium"}},
      {"%27%3B+DROP+TABLE+articles%3B--", {}, {"drop", "table", "articles"}},
      // Punctuation alone finds nothing rather than everything.
      {"%21%21%21", {}, json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    Answer found = search(token, c.q);
    ASSERT_EQ(found.status, 200) << found.text;
    EXPECT_EQ(ids(found), c.found);
    for (const json& item : found.body["articles"]) {
      EXPECT_EQ(item["terms"], c.terms);
      EXPECT_TRUE(item["snippet"].is_string());
    }
  }
  // The library still holds both after all that.
  EXPECT_EQ(ids(get(token, kBase + "/articles")).size(), 2U);

  // The snippet is the body around the match; the whole list carries none.
  Answer haptoglobin = search(token, "haptoglobin");
  ASSERT_EQ(ids(haptoglobin), std::vector<std::string>{"anemia"});
  EXPECT_NE(haptoglobin.body["articles"][0]["snippet"].get<std::string>().find("Haptoglobin falls"),
            std::string::npos)
      << haptoglobin.text;
  EXPECT_FALSE(get(token, kBase + "/articles").body["articles"][0].contains("snippet"));
  // Where a link points is not text: the anemia article links to the potassium one.
  EXPECT_TRUE(ids(search(token, "article")).empty());

  Answer long_query = search(token, std::string(201, 'a'));
  EXPECT_EQ(long_query.status, 400);
  EXPECT_EQ(long_query.body["details"]["field"], "q");
}

TEST_F(ArticlesApi, OnlyAnAccountThatAddedTheBankReadsItsLibrary) {
  const std::string ada = reader_in();
  const std::string bo = signed_in(kBo);  // has added nothing
  for (const std::string& path :
       {kBase + "/articles", kBase + "/articles?q=potassium", kBase + "/articles/potassium"}) {
    SCOPED_TRACE(path);
    Answer refused = get(bo, path);
    EXPECT_EQ(refused.status, 403) << refused.text;
    EXPECT_EQ(refused.code(), "QBANK_NOT_OWNED");
    EXPECT_EQ(get("", path).status, 401);
    EXPECT_EQ(get(ada, path).status, 200);
  }
  EXPECT_EQ(get(ada, "/api/qbanks/no-such-bank/articles").code(), "NOT_FOUND");
  Answer missing = get(ada, kBase + "/articles/no-such-article");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.code(), "NOT_FOUND");
}

TEST_F(ArticlesApi, ATestFromAnArticleDrawsOnlyTheQuestionsThatLinkToItWithinThePool) {
  const std::string token = reader_in();
  const std::string test = new_test(token, {{"article", "potassium"}});
  auto drawn = questions_of(token, test);
  std::set<std::string> names;
  for (const auto& [n, name] : drawn) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"q1", "q2"}));

  // The pool still applies: once q1 and q2 are answered, nothing unused links to it.
  for (const auto& [n, name] : drawn) ASSERT_EQ(answer(token, test, n, kKey.at(name)).status, 200);
  Answer none = create(
      token, {{"mode", "tutor"}, {"pool", "unused"}, {"count", 10}, {"article", "potassium"}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.error(), "No questions match this pool, subjects and systems.");
  const std::string linked_by_text = new_test(token, {{"pool", "unused"}, {"article", "anemia"}});
  EXPECT_EQ(questions_of(token, linked_by_text), (std::map<int, std::string>{{1, "q3"}}));

  for (const json& article : {json("no-such-article"), json(7), json("")}) {
    Answer refused =
        create(token, {{"mode", "tutor"}, {"pool", "all"}, {"count", 10}, {"article", article}});
    EXPECT_EQ(refused.status, 400) << article.dump();
    EXPECT_EQ(refused.body["details"]["field"], "article") << refused.text;
  }
}

TEST_F(ArticlesApi, AnItemNamesItsArticlesOnceItsKeyIsShown) {
  const std::string token = reader_in();
  const std::string test = new_test(token);
  const int n1 = item_of(token, test, "q1");
  const std::string item = "/api/tests/" + test + "/items/" + std::to_string(n1);
  // Before the answer an article's title could give the answer away.
  EXPECT_EQ(get(token, item).body["articles"], json::array());
  Answer answered = answer(token, test, n1, "A");
  const json potassium = {{{"id", "potassium"}, {"title", "Hyperkalemia and the renal tubule"}}};
  EXPECT_EQ(answered.body["articles"], potassium);
  EXPECT_EQ(get(token, item).body["articles"], potassium);

  ASSERT_EQ(post(token, "/api/tests/" + test + "/end").status, 200);
  Answer review = get(token, "/api/tests/" + test + "/review");
  std::map<std::string, json> by_question;
  for (const json& reviewed : review.body["items"]) {
    by_question[reviewed["id"].get<std::string>()] = reviewed["articles"];
  }
  EXPECT_EQ(by_question["q1"], potassium);
  EXPECT_EQ(by_question["q3"], (json{{{"id", "anemia"}, {"title", "Hemolytic anemias"}}}));
  EXPECT_EQ(by_question["q4"], json::array());
}

TEST_F(ArticlesApi, AReimportUpdatesArticlesByIdAndRemovesTheOnesItDrops) {
  const std::string token = reader_in();
  json bank = library_bank();
  bank["articles"][0]["title"] = "Potassium and the tubule, revised";
  bank["articles"][0]["body"] = "Rewritten: sodium and potassium pumps.";
  bank["articles"].erase(1);  // the anemia article
  bank["questions"][2]["explanation"] = "Why q3";
  import(bank);

  EXPECT_EQ(ids(get(token, kBase + "/articles")), std::vector<std::string>{"potassium"});
  EXPECT_EQ(get(token, kBase + "/articles/anemia").status, 404);
  Answer potassium = get(token, kBase + "/articles/potassium");
  EXPECT_EQ(potassium.body["title"], "Potassium and the tubule, revised");
  EXPECT_EQ(potassium.body["headings"], json::array());
  EXPECT_EQ(potassium.body["questionCount"], 2);
  // The search follows: the old words are gone, the new ones found.
  EXPECT_TRUE(ids(search(token, "haptoglobin")).empty());
  EXPECT_TRUE(ids(search(token, "hyperkalemia")).empty());
  EXPECT_EQ(ids(search(token, "sodium")), std::vector<std::string>{"potassium"});
  EXPECT_EQ(ids(search(token, "revised")), std::vector<std::string>{"potassium"});

  // A format 1 file of the bank holds no articles: the library empties.
  json plain = bank;
  plain["format"] = 1;
  plain.erase("articles");
  for (json& q : plain["questions"]) q.erase("articles");
  import(plain);
  EXPECT_TRUE(get(token, kBase + "/articles").body["articles"].empty());
  const std::string test = new_test(token);
  for (const auto& [n, name] : questions_of(token, test)) {
    EXPECT_EQ(answer(token, test, n, kKey.at(name)).body["articles"], json::array());
  }
}

TEST_F(ArticlesApi, AReimportThatReordersOptionsKeepsWhatEachAnswerChose) {
  const std::string token = reader_in();
  const std::string test = new_test(token);
  auto drawn = questions_of(token, test);
  auto item = [&](const std::string& name) {
    for (const auto& [n, q] : drawn) {
      if (q == name) return n;
    }
    return 0;
  };
  // q1: the key "a" (A); q2: the wrong "e" (E); q3: the wrong "a" (A); q4: the key "d" (D).
  ASSERT_EQ(answer(token, test, item("q1"), "A").status, 200);
  ASSERT_EQ(answer(token, test, item("q2"), "E").status, 200);
  ASSERT_EQ(answer(token, test, item("q3"), "A").status, 200);
  ASSERT_EQ(answer(token, test, item("q4"), "D").status, 200);

  json bank = library_bank();
  auto options = [](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d, const std::string& e) {
    return json{{"A", a}, {"B", b}, {"C", c}, {"D", d}, {"E", e}};
  };
  // q1: the same texts in another order, key "a" now at C.
  bank["questions"][0]["options"] = options("c", "e", "a", "b", "d");
  bank["questions"][0]["answer"] = "C";
  // q2: reordered, and the chosen "e" reworded: the one unmatched option on each side pair.
  bank["questions"][1]["options"] = options("E, reworded", "a", "b", "c", "d");
  // q3: two options reworded (at B and D) while "a" moves to E: the rewordings pair up in
  // letter order, and the answer on "a" follows it.
  bank["questions"][2]["options"] = options("c", "b2", "e", "d2", "a");
  bank["questions"][2]["answer"] = "A";
  // q4 keeps its options as they were.
  import(bank);

  ASSERT_EQ(post(token, "/api/tests/" + test + "/end").status, 200);
  Answer review = get(token, "/api/tests/" + test + "/review");
  std::map<std::string, json> by_question;
  for (const json& reviewed : review.body["items"]) {
    by_question[reviewed["id"].get<std::string>()] = reviewed;
  }
  EXPECT_EQ(by_question["q1"]["choice"], "C");
  EXPECT_EQ(by_question["q1"]["answer"]["correct"], true);
  EXPECT_EQ(by_question["q2"]["choice"], "A");
  EXPECT_EQ(by_question["q2"]["answer"]["correct"], false);
  EXPECT_EQ(by_question["q3"]["choice"], "E");
  EXPECT_EQ(by_question["q3"]["answer"]["correct"], false);
  EXPECT_EQ(by_question["q4"]["choice"], "D");
  EXPECT_EQ(by_question["q4"]["answer"]["correct"], true);
  // Every learner's shares move with the choices.
  EXPECT_EQ(by_question["q1"]["answer"]["shares"]["C"], 1.0);
  EXPECT_EQ(by_question["q1"]["answer"]["shares"]["A"], 0.0);
}

// Once a re-import has retired a question, nothing new meets it: no draw, no count, no
// total; a pool that held only it is empty.
class RetiredQuestions : public ArticlesApi {};

TEST_F(RetiredQuestions, NoNewTestCountOrTotalMeetsARetiredQuestion) {
  const std::string token = reader_in();
  const std::string test = new_test(token, {{"subjects", {"physiology"}}});  // q4 alone
  ASSERT_EQ(questions_of(token, test), (std::map<int, std::string>{{1, "q4"}}));
  ASSERT_EQ(answer(token, test, 1, kWrong.at("q4")).status, 200);
  ASSERT_EQ(mark(token, test, 1, true).status, 200);
  ASSERT_EQ(post(token, "/api/tests/" + test + "/end").status, 200);
  Answer before = get(token, kBase + "/counts");
  ASSERT_EQ(before.body["total"],
            (json{{"total", 4}, {"unused", 3}, {"incorrect", 1}, {"marked", 1}}));

  json bank = library_bank();
  bank["questions"].erase(3);  // q4
  import(bank);

  Answer counts = get(token, kBase + "/counts");
  EXPECT_EQ(counts.body["total"],
            (json{{"total", 3}, {"unused", 3}, {"incorrect", 0}, {"marked", 0}}));
  for (const json& subject : counts.body["subjects"]) {
    if (subject["code"] == "physiology") {
      EXPECT_EQ(subject["total"], 0);
    }
  }
  Answer performance = get(token, kBase + "/performance");
  EXPECT_EQ(performance.body["total"], 3);
  EXPECT_EQ(performance.body["used"], 0);

  for (const std::string pool : {"incorrect", "marked"}) {
    Answer refused = create(token, {{"mode", "tutor"}, {"pool", pool}, {"count", 40}});
    EXPECT_EQ(refused.status, 400) << pool;
    EXPECT_EQ(refused.error(), "No questions match this pool, subjects and systems.") << pool;
  }
  Answer physiology = create(
      token, {{"mode", "tutor"}, {"pool", "all"}, {"count", 40}, {"subjects", {"physiology"}}});
  EXPECT_EQ(physiology.status, 400);
  for (int round = 0; round < 3; ++round) {
    const std::string all = new_test(token, {{"pool", "all"}});
    auto drawn = questions_of(token, all);
    EXPECT_EQ(drawn.size(), 3U);
    for (const auto& [n, name] : drawn) EXPECT_NE(name, "q4");
    ASSERT_EQ(post(token, "/api/tests/" + all + "/end").status, 200);
  }
  // The old test still shows it, with the learner's answer.
  Answer review = get(token, "/api/tests/" + test + "/review");
  EXPECT_EQ(review.body["items"][0]["id"], "q4");
  EXPECT_EQ(review.body["items"][0]["choice"], kWrong.at("q4"));
}

}  // namespace
}  // namespace vk::service::testing
