// Flashcards as a learner uses them: notes and their cloze cards, the day's queue under the
// deck's limits, grades that count once, undo, who may touch what, and bad input.
#include <thread>

#include "fsrs.hpp"
#include "log.hpp"
#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

// A second account that never adds the qbank. In the ownership test it is the one that gets 404
// for someone else's card and 403 for the deck.
const Person kBo{.name = "Bo Rell",
                 .username = "bo_rell",
                 .email = "bo@example.com",
                 .password = "another horse battery"};

// All times are milliseconds; kDay is 86,400,000.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// Deck-level endpoints hang under the qbank; single cards are reached through /api/cards/{id}
// instead.
const std::string kCards = "/api/qbanks/tarnwick-step-1/cards";

// Builds a UUID-shaped string whose last group is n zero-padded to 12 digits, so uuid(7) ends in
// 000000000007. The same n always gives the same id, which is how a retried review is sent.
std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "6f1c2b3a-4d5e-4f60-8a7b-%012d", n);
  return text;
}

class FlashcardsApi : public StudyTest {
 protected:
  Answer make(const std::string& token, const json& body) {
    return call("POST", kCards, body, token);
  }
  // The one card of a new plain note.
  json make_card(const std::string& token, const std::string& front) {
    Answer made = make(token, {{"front", front}, {"back", "Back"}});
    EXPECT_EQ(made.status, 201) << made.text;
    return made.body["cards"][0];
  }
  // dump() writes the numeric id as text, so an id of 42 gives "/api/cards/42".
  std::string card_path(const json& card) { return "/api/cards/" + card["id"].dump(); }
  // reviewId works as the review's key: a repeated id must not grade the card again.
  Answer grade(const std::string& token, const json& card, int grade, const std::string& id) {
    return call("POST", card_path(card) + "/reviews", json{{"grade", grade}, {"reviewId", id}},
                token);
  }
  // tzOffset is in minutes east of UTC; 120 is two hours east.
  Answer queue(const std::string& token, int tz = 0) {
    return get(token, kCards + "/queue?tzOffset=" + std::to_string(tz));
  }
  Answer patch(const std::string& token, const std::string& path, const json& body) {
    return call("PATCH", path, body, token);
  }
  std::vector<std::int64_t> queue_ids(const Answer& answer) {
    std::vector<std::int64_t> ids;
    for (const json& card : answer.body["cards"]) ids.push_back(card["id"].get<std::int64_t>());
    return ids;
  }
  // reviewCount in the settings answer is the number of reviews in the log.
  std::int64_t review_count(const std::string& token) {
    return get(token, kCards + "/settings").body["reviewCount"].get<std::int64_t>();
  }
};

TEST_F(FlashcardsApi, NotesMakeOneCardPerClozeAndEditsReachEveryCard) {
  const std::string token = learner_in(Person{});
  Answer plain = make(token, {{"front", "What does q1 ask?"},
                              {"back", "Its key"},
                              {"tags", {" cardio ", "Cardio", "pharm"}},
                              {"questionId", "q1"}});
  ASSERT_EQ(plain.status, 201) << plain.text;
  ASSERT_EQ(plain.body["cards"].size(), 1u);
  const json card = plain.body["cards"][0];
  EXPECT_EQ(card["cloze"], nullptr);
  EXPECT_EQ(card["tags"], (json{"cardio", "pharm"}));
  EXPECT_EQ(card["questionId"], "q1");
  EXPECT_EQ(card["subject"], "pharmacology");
  EXPECT_EQ(card["system"], "cardiovascular");
  EXPECT_EQ(card["state"], "new");
  EXPECT_EQ(card["reps"], 0);
  EXPECT_EQ(card["lastReview"], nullptr);
  // Fetching a card by id returns exactly the card the creation answer held.
  EXPECT_EQ(get(token, card_path(card)).body, card);

  // c1 twice, c2 with a hint, and two that only look like clozes.
  Answer cloze = make(token, {{"front",
                               "{{c1::ACE}} blocks {{c2::angiotensin::a hormone}}; "
                               "{{c1::again}} {{c0::no}} {{c3:not}}"},
                              {"back", "More"}});
  // Only c1 and c2 make cards; c1 appears twice but makes one card. "{{c0::no}}" and "{{c3:not}}",
  // which has a single colon, are not clozes. The two cards share one noteId and come back in
  // cloze order.
  ASSERT_EQ(cloze.status, 201) << cloze.text;
  ASSERT_EQ(cloze.body["cards"].size(), 2u);
  EXPECT_EQ(cloze.body["cards"][0]["cloze"], 1);
  EXPECT_EQ(cloze.body["cards"][1]["cloze"], 2);
  EXPECT_EQ(cloze.body["cards"][0]["noteId"], cloze.body["cards"][1]["noteId"]);
  EXPECT_EQ(cloze.body["cards"][0]["questionId"], nullptr);
  const json c1 = cloze.body["cards"][0];
  const json c2 = cloze.body["cards"][1];

  // Text belongs to the note; a cloze number removed deletes its card, one added makes one.
  advance(kMinute);
  // The edit goes through c2's card but changes the note. c1 is no longer in the text, so its card
  // is deleted; c2 keeps its id; c3 is a new card.
  Answer edited = patch(token, card_path(c2), {{"front", "{{c2::renin}} then {{c3::ACE}}"}});
  ASSERT_EQ(edited.status, 200) << edited.text;
  ASSERT_EQ(edited.body["cards"].size(), 2u);
  EXPECT_EQ(edited.body["cards"][0]["id"], c2["id"]);
  EXPECT_EQ(edited.body["cards"][1]["cloze"], 3);
  for (const json& after : edited.body["cards"]) {
    EXPECT_EQ(after["front"], "{{c2::renin}} then {{c3::ACE}}");
  }
  EXPECT_EQ(get(token, card_path(c1)).status, 404);

  // Suspend is per card; the list finds by text, tag, subject, state.
  ASSERT_EQ(patch(token, card_path(c2), {{"suspended", true}}).status, 200);
  // With a limit, "total" still counts every match (it is 3 with limit=1 below), so total is
  // checked against the result count only when the query has no limit.
  auto ids = [&](const std::string& query) {
    Answer list = get(token, kCards + query);
    EXPECT_EQ(list.status, 200) << query << list.text;
    std::vector<std::int64_t> found;
    for (const json& item : list.body["cards"]) found.push_back(item["id"].get<std::int64_t>());
    if (query.find("limit") == std::string::npos) {
      EXPECT_EQ(list.body["total"], found.size()) << query;
    }
    return found;
  };
  const auto id = [](const json& c) { return c["id"].get<std::int64_t>(); };
  const std::int64_t c3 = edited.body["cards"][1]["id"].get<std::int64_t>();
  // c3 was made at the edit, a minute after the others, and c2 was made after the plain card,
  // which gives this newest-first order.
  EXPECT_EQ(ids(""), (std::vector<std::int64_t>{c3, id(c2), id(card)}));  // newest first
  // Text search ignores case and finds both cards of the edited note, because both show the same
  // front.
  EXPECT_EQ(ids("?q=RENIN"), (std::vector<std::int64_t>{c3, id(c2)}));
  EXPECT_EQ(ids("?tag=CARDIO"), (std::vector<std::int64_t>{id(card)}));
  EXPECT_EQ(ids("?subject=pharmacology&system=cardiovascular"),
            (std::vector<std::int64_t>{id(card)}));
  EXPECT_EQ(ids("?state=suspended"), (std::vector<std::int64_t>{id(c2)}));
  // Suspended cards leave the "new" state list, so c2 is missing here.
  EXPECT_EQ(ids("?state=new"), (std::vector<std::int64_t>{c3, id(card)}));
  EXPECT_EQ(ids("?limit=1&offset=1").size(), 1u);
  EXPECT_EQ(get(token, kCards + "?limit=1").body["total"], 3);

  // Delete takes the note's cards away; "deleted": false brings them back as they were.
  Answer deleted = call("DELETE", card_path(c2), std::nullopt, token);
  // Deleting one card removes its whole note, so c3 goes too and only the plain card is listed.
  EXPECT_EQ(deleted.status, 204) << deleted.text;
  EXPECT_EQ(get(token, card_path(c2)).status, 404);
  EXPECT_EQ(ids(""), (std::vector<std::int64_t>{id(card)}));
  // A deleted card refuses edits and reviews with 404 until it is restored.
  EXPECT_EQ(patch(token, card_path(c2), {{"suspended", false}}).status, 404);
  EXPECT_EQ(
      call("POST", card_path(c2) + "/reviews", json{{"grade", 3}, {"reviewId", uuid(1)}}, token)
          .status,
      404);
  // "deleted": false is the one change a deleted card accepts. It restores both cards of the note,
  // and c2's suspension survives.
  Answer restored = patch(token, card_path(c2), {{"deleted", false}});
  ASSERT_EQ(restored.status, 200) << restored.text;
  EXPECT_EQ(restored.body["cards"].size(), 2u);
  EXPECT_EQ(restored.body["cards"][0]["suspended"], true);
  EXPECT_EQ(ids("").size(), 3u);
  // The review refused with 404 was never logged.
  EXPECT_EQ(review_count(token), 0);
}

TEST_F(FlashcardsApi, TheQueueHonoursDailyLimitsAndDueTimes) {
  const std::string token = learner_in(Person{});
  ASSERT_EQ(patch(token, kCards + "/settings", {{"newPerDay", 2}}).status, 200);
  std::vector<json> cards;
  for (int i = 0; i < 3; ++i) {
    cards.push_back(make_card(token, "Card " + std::to_string(i)));
    // One second between creations gives each card a distinct creation time, so "oldest first" has
    // a defined order.
    advance(1000);
  }
  const auto id = [&](int i) {
    return cards.at(static_cast<std::size_t>(i))["id"].get<std::int64_t>();
  };

  // Two new cards today, oldest first; the third waits for tomorrow.
  Answer first = queue(token);
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(queue_ids(first), (std::vector<std::int64_t>{id(0), id(1)}));
  EXPECT_EQ(first.body["counts"], (json{{"new", 2}, {"learning", 0}, {"review", 0}}));
  // "tomorrow" counts the third new card, held back by newPerDay = 2.
  EXPECT_EQ(first.body["tomorrow"], 1);
  const json intervals = first.body["cards"][0]["intervals"];
  // A new card's choices: Again in one minute, Hard in 330,000 ms (5.5 minutes), Good in ten
  // minutes, Easy at least a day away.
  EXPECT_EQ(intervals["again"], kMinute);
  EXPECT_EQ(intervals["hard"], 330'000);
  EXPECT_EQ(intervals["good"], 10 * kMinute);
  EXPECT_GE(intervals["easy"].get<std::int64_t>(), kDay);

  // Easy graduates the first; Good puts the second on its 10-minute step, which the queue
  // shows at once only because nothing else is due (learn-ahead).
  ASSERT_EQ(grade(token, cards[0], 4, uuid(1)).status, 200);
  ASSERT_EQ(grade(token, cards[1], 3, uuid(2)).status, 200);
  Answer learning = queue(token);
  EXPECT_EQ(queue_ids(learning), (std::vector<std::int64_t>{id(1)}));
  EXPECT_EQ(learning.body["counts"], (json{{"new", 0}, {"learning", 1}, {"review", 0}}));
  // 21 minutes is past the 10-minute learning step, so the second Good graduates the card to
  // review.
  advance(21 * kMinute);
  Answer graduated = grade(token, cards[1], 3, uuid(3));
  ASSERT_EQ(graduated.status, 200) << graduated.text;
  EXPECT_EQ(graduated.body["card"]["state"], "review");
  Answer done = queue(token);
  EXPECT_TRUE(done.body["cards"].empty()) << done.text;
  EXPECT_EQ(done.body["counts"], (json{{"new", 0}, {"learning", 0}, {"review", 0}}));

  // A new day at 04:00 local time: the third card. At 03:00 UTC it is still yesterday in
  // UTC, but already the next day two hours east.
  const std::int64_t next_day = (now() / kDay + 1) * kDay;  // 00:00 UTC
  // now() / kDay * kDay is today's 00:00 UTC, so next_day is tomorrow's, and the clock moves to
  // 03:00 UTC tomorrow. At offset 0 that is before 04:00, still yesterday's queue; at +120 it is
  // 05:00 local, a new day with a new card.
  advance(next_day + 3 * 60 * kMinute - now());
  EXPECT_TRUE(queue(token).body["cards"].empty());
  EXPECT_EQ(queue_ids(queue(token, 120)), (std::vector<std::int64_t>{id(2)}));
  // At 05:00 UTC the day has rolled over at offset 0 too.
  advance(2 * 60 * kMinute);
  EXPECT_EQ(queue_ids(queue(token)), (std::vector<std::int64_t>{id(2)}));

  // Reviews come due on their day, under the review limit.
  ASSERT_EQ(patch(token, kCards + "/settings", {{"reviewsPerDay", 1}, {"newPerDay", 0}}).status,
            200);
  // Twenty days on, both graduated cards are due, but reviewsPerDay = 1 lets only one into today's
  // queue.
  advance(20 * kDay);  // both graduated cards are due; sessions last 30 days
  Answer reviews = queue(token);
  EXPECT_EQ(reviews.body["counts"], (json{{"new", 0}, {"learning", 0}, {"review", 1}}));
  ASSERT_EQ(reviews.body["cards"].size(), 1u);
  ASSERT_EQ(grade(token, reviews.body["cards"][0], 3, uuid(4)).status, 200);
  Answer limited = queue(token);
  EXPECT_TRUE(limited.body["cards"].empty()) << limited.text;
  EXPECT_EQ(limited.body["counts"]["review"], 0);
  // The held-back review is counted for tomorrow.
  EXPECT_GE(limited.body["tomorrow"], 1);
}

TEST_F(FlashcardsApi, ARetriedReviewIdGradesOnce) {
  const std::string token = learner_in(Person{});
  const json card = make_card(token, "Once");
  Answer first = grade(token, card, 3, uuid(7));
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["reviewId"], uuid(7));
  advance(15 * kMinute);
  // The retry, even with another grade and later, answers the first answer again.
  Answer again = grade(token, card, 1, uuid(7));
  ASSERT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(again.body, first.body);
  // Retries at once from several connections.
  std::vector<std::thread> threads;
  // The vector is sized before any thread starts, so it never reallocates. Each thread writes only
  // its own slot, with i captured by value.
  std::vector<Answer> answers(4);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = grade(token, card, 4, uuid(8)); });
  }
  for (auto& thread : threads) thread.join();
  for (const Answer& answer : answers) {
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body, answers[0].body);
  }
  EXPECT_EQ(answers[0].body["card"]["reps"], 2);
  EXPECT_EQ(review_count(token), 2);
  EXPECT_EQ(get(token, card_path(card)).body, answers[0].body["card"]);
}

TEST_F(FlashcardsApi, UndoRestoresTheExactPriorStateAndTheLogHoldsWhatWasComputed) {
  const std::string token = learner_in(Person{});
  const json card = make_card(token, "Undo me");
  std::vector<json> states = {get(token, card_path(card)).body};
  // The same grades at the same times on the scheduler itself, fuzz as the service has it.
  const fsrs::Scheduler scheduler(fsrs::Options{.fuzz = true});
  const std::int64_t card_id = card["id"].get<std::int64_t>();
  // A fresh local card due now matches a card that was just created and never graded.
  fsrs::Card mine{.due_ms = now()};
  const int grades[] = {3, 3, 4, 1, 2};
  for (int i = 0; i < 5; ++i) {
    // Steps are one day and 17 minutes, then two days and 17 minutes, and so on, so every review
    // comes later than the one before.
    advance((i + 1) * kDay + 17 * kMinute);
    mine = scheduler.next(mine, now(), static_cast<fsrs::Grade>(grades[i]), card_id);
    Answer graded = grade(token, card, grades[i], uuid(100 + i));
    ASSERT_EQ(graded.status, 200) << graded.text;
    const json& after = graded.body["card"];
    EXPECT_EQ(after["stability"].get<double>(), mine.stability) << i;
    EXPECT_EQ(after["difficulty"].get<double>(), mine.difficulty) << i;
    EXPECT_EQ(after["due"], utc_timestamp(mine.due_ms)) << i;
    EXPECT_EQ(after["reps"], mine.reps) << i;
    states.push_back(after);
  }
  // The Again (1) given to a card in review counts as its one lapse.
  EXPECT_EQ(states.back()["lapses"], 1);
  // Five undos walk back in reverse: i = 5 restores states[4], and so on down to i = 1, which
  // restores states[0], the card before any grade.
  for (int i = 5; i > 0; --i) {
    Answer undone = call("DELETE", card_path(card) + "/reviews/last", std::nullopt, token);
    ASSERT_EQ(undone.status, 200) << undone.text;
    EXPECT_EQ(undone.body["card"], states[static_cast<std::size_t>(i - 1)]) << i;
  }
  // Once the log is empty, undo is a 409 NOTHING_TO_UNDO.
  Answer nothing = call("DELETE", card_path(card) + "/reviews/last", std::nullopt, token);
  EXPECT_EQ(nothing.status, 409);
  EXPECT_EQ(nothing.code(), "NOTHING_TO_UNDO");
  EXPECT_EQ(review_count(token), 0);
  EXPECT_EQ(get(token, card_path(card)).body, states.front());
  // Undo gave the day's new card back.
  EXPECT_EQ(queue(token).body["counts"]["new"], 1);
}

TEST_F(FlashcardsApi, OnlyTheOwnerReachesACardAndOnlyOwnedBanksHaveDecks) {
  const std::string ada = learner_in(Person{});
  const json card = make_card(ada, "Mine");
  const std::string bo = signed_in(kBo);
  // Another account's card is not there.
  EXPECT_EQ(get(bo, card_path(card)).status, 404);
  EXPECT_EQ(patch(bo, card_path(card), {{"suspended", true}}).status, 404);
  EXPECT_EQ(call("DELETE", card_path(card), std::nullopt, bo).status, 404);
  EXPECT_EQ(grade(bo, card, 3, uuid(1)).status, 404);
  EXPECT_EQ(call("DELETE", card_path(card) + "/reviews/last", std::nullopt, bo).status, 404);
  EXPECT_EQ(get(bo, "/api/cards/999999").status, 404);
  EXPECT_EQ(get(bo, "/api/cards/abc").status, 404);
  // A bank not added: 403 on every deck endpoint; an unknown one: 404.
  for (const std::string& path :
       {kCards, kCards + "/queue", kCards + "/stats", kCards + "/settings"}) {
    Answer answer = get(bo, path);
    EXPECT_EQ(answer.status, 403) << path;
    EXPECT_EQ(answer.code(), "QBANK_NOT_OWNED") << path;
    // path.substr(kCards.size()) keeps the suffix ("", "/queue", ...), so the same endpoint is
    // tried on a qbank that does not exist.
    EXPECT_EQ(get(bo, "/api/qbanks/no-such-bank/cards" + path.substr(kCards.size())).status, 404)
        << path;
  }
  EXPECT_EQ(make(bo, {{"front", "x"}, {"back", "y"}}).code(), "QBANK_NOT_OWNED");
  EXPECT_EQ(patch(bo, kCards + "/settings", {{"newPerDay", 5}}).code(), "QBANK_NOT_OWNED");
  // No session, no cards.
  EXPECT_EQ(get("", card_path(card)).status, 401);
  // Ada's card is as it was.
  Answer mine = get(ada, card_path(card));
  // None of the other account's attempts changed the card.
  EXPECT_EQ(mine.body, card);
}

TEST_F(FlashcardsApi, BadInputIsRefusedNamingTheFieldAndStoresNothing) {
  const std::string token = learner_in(Person{});
  const json card = make_card(token, "Keep me");
  const std::string path = card_path(card);
  const json settings_before = get(token, kCards + "/settings").body;
  const std::string long_text(20'001, 'x');
  // Characters are code points, not bytes: 19,999 of two bytes and one more is allowed.
  std::string longest_text = "x";
  for (int i = 0; i < 19'999; ++i) longest_text += "\xC3\xA9";
  // Tags t0 to t20, one more than the 20 allowed.
  const json tags21 = [] {
    json tags = json::array();
    for (int i = 0; i < 21; ++i) tags.push_back(std::string("t") += std::to_string(i));
    return tags;
  }();
  struct Case {
    std::string method;
    std::string path;
    json body;
    std::string field;
  };
  // Missing, blank, wrongly typed and over-long fields; bad tags; an unknown questionId; grades
  // outside 1 to 4 or not whole numbers; a reviewId that is not a UUID; out-of-range time offsets
  // and settings; and bad query parameters. Each must be refused naming its field.
  const std::vector<Case> cases = {
      {"POST", kCards, {{"back", "b"}}, "front"},
      {"POST", kCards, {{"front", "   "}, {"back", "b"}}, "front"},
      {"POST", kCards, {{"front", 5}, {"back", "b"}}, "front"},
      {"POST", kCards, {{"front", long_text}, {"back", "b"}}, "front"},
      {"POST", kCards, {{"front", longest_text + "x"}, {"back", "b"}}, "front"},
      {"POST", kCards, {{"front", "f"}}, "back"},
      {"POST", kCards, {{"front", "f"}, {"back", long_text}}, "back"},
      {"POST", kCards, {{"front", "f"}, {"back", "b"}, {"tags", "cardio"}}, "tags"},
      {"POST", kCards, {{"front", "f"}, {"back", "b"}, {"tags", tags21}}, "tags"},
      {"POST",
       kCards,
       {{"front", "f"}, {"back", "b"}, {"tags", json::array({std::string(51, 't')})}},
       "tags"},
      {"POST",
       kCards,
       {{"front", "f"}, {"back", "b"}, {"tags", json::array({"two\nlines"})}},
       "tags"},
      {"POST", kCards, {{"front", "f"}, {"back", "b"}, {"tags", json::array({"  "})}}, "tags"},
      {"POST", kCards, {{"front", "f"}, {"back", "b"}, {"questionId", "q99"}}, "questionId"},
      {"POST", kCards, {{"front", "f"}, {"back", "b"}, {"questionId", 1}}, "questionId"},
      {"PATCH", path, {{"front", ""}}, "front"},
      {"PATCH", path, {{"back", long_text}}, "back"},
      {"PATCH", path, {{"tags", json::array({1})}}, "tags"},
      {"PATCH", path, {{"suspended", "yes"}}, "suspended"},
      {"PATCH", path, {{"deleted", 0}}, "deleted"},
      {"POST", path + "/reviews", {{"grade", 0}, {"reviewId", uuid(1)}}, "grade"},
      {"POST", path + "/reviews", {{"grade", 5}, {"reviewId", uuid(1)}}, "grade"},
      {"POST", path + "/reviews", {{"grade", 2.5}, {"reviewId", uuid(1)}}, "grade"},
      {"POST", path + "/reviews", {{"grade", "3"}, {"reviewId", uuid(1)}}, "grade"},
      {"POST", path + "/reviews", {{"grade", 3}}, "reviewId"},
      {"POST", path + "/reviews", {{"grade", 3}, {"reviewId", "not-a-uuid"}}, "reviewId"},
      {"POST",
       path + "/reviews",
       {{"grade", 3}, {"reviewId", uuid(1)}, {"tzOffset", 900}},
       "tzOffset"},
      {"PATCH", kCards + "/settings", {{"newPerDay", -1}}, "newPerDay"},
      {"PATCH", kCards + "/settings", {{"newPerDay", 10'000}}, "newPerDay"},
      {"PATCH", kCards + "/settings", {{"reviewsPerDay", 100'000}}, "reviewsPerDay"},
      {"PATCH", kCards + "/settings", {{"desiredRetention", 0.69}}, "desiredRetention"},
      {"PATCH", kCards + "/settings", {{"desiredRetention", 0.98}}, "desiredRetention"},
      {"PATCH", kCards + "/settings", {{"desiredRetention", "0.9"}}, "desiredRetention"},
      {"PATCH", kCards + "/settings", {{"parameters", json::array({1, 2, 3})}}, "parameters"},
      {"PATCH", kCards + "/settings", {{"newPerDay", 5}, {"parameters", "defaults"}}, "parameters"},
      {"GET", kCards + "/queue?tzOffset=841", nullptr, "tzOffset"},
      {"GET", kCards + "/stats?tzOffset=east", nullptr, "tzOffset"},
      {"GET", kCards + "?state=done", nullptr, "state"},
      {"GET", kCards + "?due=someday", nullptr, "due"},
      {"GET", kCards + "?limit=501", nullptr, "limit"},
      {"GET", kCards + "?limit=0", nullptr, "limit"},
      {"GET", kCards + "?offset=-1", nullptr, "offset"},
  };
  for (const Case& c : cases) {
    // A null body in a case means the request is sent with no body at all.
    Answer answer = c.body.is_null() ? call(c.method, c.path, std::nullopt, token)
                                     : call(c.method, c.path, c.body, token);
    EXPECT_EQ(answer.status, 400) << c.method << " " << c.path << " "
                                  << c.body.dump().substr(0, 80);
    EXPECT_EQ(answer.code(), "VALIDATION_ERROR") << c.path;
    EXPECT_EQ(answer.body["details"]["field"], c.field)
        << c.method << " " << c.path << " " << c.body.dump().substr(0, 80);
  }
  // Nothing stored.
  EXPECT_EQ(get(token, kCards).body["total"], 1);
  EXPECT_EQ(get(token, path).body, card);
  EXPECT_EQ(get(token, kCards + "/settings").body, settings_before);
  EXPECT_EQ(review_count(token), 0);
  // A body that says nothing to change, or is no JSON object, is refused too.
  EXPECT_EQ(patch(token, path, json::object()).status, 400);
  EXPECT_EQ(patch(token, kCards + "/settings", json::object()).status, 400);
  EXPECT_EQ(call("POST", kCards, json::array(), token).code(), "INVALID_JSON");
  // The limits themselves are allowed: 20,000 characters, 20 tags.
  json tags20 = tags21;
  // Dropping the last tag leaves exactly 20.
  tags20.erase(tags20.size() - 1);
  Answer longest = make(token, {{"front", longest_text}, {"back", "b"}, {"tags", tags20}});
  EXPECT_EQ(longest.status, 201) << longest.text.substr(0, 200);
}

TEST_F(FlashcardsApi, SettingsAndStatsFollowTheLog) {
  const std::string token = learner_in(Person{});
  Answer defaults = get(token, kCards + "/settings");
  // A fresh deck's settings: parameters null means the default weights are used.
  EXPECT_EQ(defaults.body, (json{{"newPerDay", 20},
                                 {"reviewsPerDay", 200},
                                 {"desiredRetention", 0.9},
                                 {"parameters", nullptr},
                                 {"reviewCount", 0}}));
  json weights = json::array();
  // Copies the default weights so the array has a valid length, then changes the first one so the
  // stored value can be told apart.
  for (double w : fsrs::kDefaultWeights) weights.push_back(w);
  weights[0] = 0.5;
  Answer changed =
      patch(token, kCards + "/settings", {{"desiredRetention", 0.85}, {"parameters", weights}});
  ASSERT_EQ(changed.status, 200) << changed.text;
  EXPECT_EQ(changed.body["desiredRetention"], 0.85);
  EXPECT_EQ(changed.body["parameters"], weights);
  EXPECT_EQ(changed.body["newPerDay"], 20);
  // Setting parameters to null returns to the defaults.
  EXPECT_EQ(patch(token, kCards + "/settings", {{"parameters", nullptr}}).body["parameters"],
            nullptr);

  // Two cards graduate at once, come back mature 25 days later: one recalled, one not.
  const json a = make_card(token, "A");
  const json b = make_card(token, "B");
  const json c = make_card(token, "C");
  ASSERT_EQ(grade(token, a, 4, uuid(1)).status, 200);
  ASSERT_EQ(grade(token, b, 4, uuid(2)).status, 200);
  // The suspended card is counted under "suspended", not "new".
  ASSERT_EQ(patch(token, card_path(c), {{"suspended", true}}).status, 200);
  Answer first = get(token, kCards + "/stats");
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(
      first.body["states"],
      (json{{"new", 0}, {"learning", 0}, {"review", 2}, {"relearning", 0}, {"suspended", 1}}));
  // Ninety daily entries end with today, which holds the two Easy reviews. True retention is null
  // because no review has yet been made on a card that was already in review.
  EXPECT_EQ(first.body["reviewsPerDay"].size(), 90u);
  EXPECT_EQ(first.body["reviewsPerDay"].back(), (json{{"date", "2027-01-15"}, {"count", 2}}));
  EXPECT_EQ(first.body["trueRetention"], nullptr);
  EXPECT_EQ(first.body["due"]["next30"].size(), 30u);
  std::int64_t due_in_30 = 0;
  // The thirty daily counts sum to 2: both graduated cards come due within the month.
  for (const json& n : first.body["due"]["next30"]) due_in_30 += n.get<std::int64_t>();
  EXPECT_EQ(due_in_30, 2);
  EXPECT_EQ(first.body["due"]["today"], 0);

  advance(25 * kDay);
  // After 25 days, A is recalled and B is forgotten, so true retention is 1 of 2 = 0.5 over two
  // reviews, and B moves to relearning.
  ASSERT_EQ(grade(token, a, 3, uuid(3)).status, 200);
  ASSERT_EQ(grade(token, b, 1, uuid(4)).status, 200);
  Answer later = get(token, kCards + "/stats?tzOffset=-300");
  EXPECT_EQ(later.body["trueRetention"], 0.5);
  EXPECT_EQ(later.body["retentionReviews"], 2);
  EXPECT_EQ(later.body["states"]["relearning"], 1);
  EXPECT_EQ(later.body["due"]["today"], 1);                             // B, 10 minutes from now
  // The offset of -300 minutes groups the reviews by local day, and the reviews made at 03:00
  // local fall on that day.
  EXPECT_EQ(later.body["reviewsPerDay"].back()["date"], "2027-02-08");  // 03:00 local
  EXPECT_EQ(later.body["reviewsPerDay"].back()["count"], 2);
  // Four reviews in all: two Easy at the start, and Good and Again 25 days later.
  EXPECT_EQ(get(token, kCards + "/settings").body["reviewCount"], 4);
}

}  // namespace
}  // namespace vk::service::testing
