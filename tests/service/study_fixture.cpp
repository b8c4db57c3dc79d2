/*
 * Builds the study tests' fixture: a service whose clock reads a shared counter that the tests
 * move, a four-question bank imported into the data folder before the service first starts, and
 * helpers wrapping the test endpoints. learner_in must come first: its first call imports the bank
 * and starts the service, and each call signs a person in and adds the bank for them. The other
 * helpers then call the service with that token, and questions_of maps item numbers back to
 * question names by reading each item's stem.
 */
#include "study_fixture.hpp"

#include "qbank_content.hpp"
#include "qbank_format.hpp"
#include "store.hpp"

namespace vk::service::testing {

namespace {

// Each question offers the same five letters A to E, so any letter is a valid choice and only
// `key` decides which is right.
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

}  // namespace

// The lambda holds its own copy of the shared pointer, so the service reads the same counter that
// advance() moves. A test may replace settings_.clock before its first learner_in, as long as the
// new reader still uses clock_.
StudyTest::StudyTest() : clock_(std::make_shared<std::atomic<std::int64_t>>(kStart)) {
  auto clock = clock_;
  settings_.clock = [clock] { return clock->load(); };
}

std::string StudyTest::learner_in(const Person& learner) {
  // bank_ready_ makes the import and start happen once per test, so a second or third learner only
  // signs in and adds the bank.
  if (!bank_ready_) {
    // Imported before the first start, so the sample content leaves this bank alone.
    json bank = {{"format", 1},
                 {"slug", "tarnwick-step-1"},
                 {"title", "Tarnwick Step 1"},
                 {"sample", false},
                 {"questions",
                  {question("q1", "pharmacology", "cardiovascular", "A"),
                   question("q2", "pharmacology", "renal-urinary", "B"),
                   question("q3", "pathology", "cardiovascular", "C"),
                   question("q4", "physiology", "renal-urinary", "D")}}};
    QbankParse parsed =
        parse_qbank(bank.dump(2), QbankCheck{.slug = "tarnwick-step-1", .image_file = {}});
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
    auto store = open_store_beside();
    auto imported = QbankContent(*store).import_qbank("tarnwick-step-1", *parsed.bank);
    EXPECT_TRUE(imported.ok());
    bank_ready_ = true;
    start();
  }
  std::string token = signed_in(learner);
  // Every learner must add the bank before creating tests in it.
  add_qbank(token, "tarnwick-step-1");
  return token;
}

void StudyTest::add_qbank(const std::string& token, const std::string& slug) {
  Answer catalog = get(token, "/api/catalog/qbanks");
  // The download is keyed by the catalog id, so the slug is looked up first; a missing slug is
  // recorded as a failure rather than stopping the test.
  for (const json& item : catalog.body["qbanks"]) {
    if (item["slug"] != slug) continue;
    Answer added = post(token, "/api/downloads/qbanks/" + item["id"].dump());
    EXPECT_EQ(added.status, 200) << added.text;
    return;
  }
  ADD_FAILURE() << "no QBank " << slug;
}

Answer StudyTest::create(const std::string& token, const json& body, const std::string& slug) {
  return call("POST", "/api/qbanks/" + slug + "/tests", body, token);
}

std::string StudyTest::new_test(const std::string& token, json body) {
  json full = {{"mode", "tutor"},
               {"pool", "all"},
               {"subjects", json::array()},
               {"systems", json::array()},
               {"count", 40}};
  // update() overwrites only the keys given. For example, {"count", 2} keeps tutor mode and the
  // empty subject and system filters.
  full.update(body);
  Answer created = create(token, full);
  EXPECT_EQ(created.status, 201) << created.text;
  // Gives an empty id when creation failed without a JSON object, so the calls that follow fail
  // with a status instead of throwing.
  return created.body.is_object() ? created.body.value("id", "") : "";
}

std::map<int, std::string> StudyTest::questions_of(const std::string& token,
                                                   const std::string& test) {
  std::map<int, std::string> questions;
  Answer state = get(token, "/api/tests/" + test);
  for (const json& item : state.body["items"]) {
    int n = item["n"];
    Answer shown = get(token, "/api/tests/" + test + "/items/" + std::to_string(n));
    // Drops the five characters of "Stem ", leaving the question name.
    questions[n] = shown.body["stem"].get<std::string>().substr(5);  // "Stem qN"
  }
  return questions;
}

int StudyTest::item_of(const std::string& token, const std::string& test,
                       const std::string& question) {
  // Reads every item again on each call, which costs one request per item.
  for (const auto& [n, name] : questions_of(token, test)) {
    if (name == question) return n;
  }
  ADD_FAILURE() << question << " is not in test " << test;
  return 0;
}

Answer StudyTest::answer(const std::string& token, const std::string& test, int n,
                         const std::string& choice) {
  return call("POST", "/api/tests/" + test + "/items/" + std::to_string(n) + "/answer",
              json{{"choice", choice}}, token);
}

Answer StudyTest::mark(const std::string& token, const std::string& test, int n, bool marked) {
  return call("POST", "/api/tests/" + test + "/items/" + std::to_string(n) + "/mark",
              json{{"marked", marked}}, token);
}

}  // namespace vk::service::testing
