// Highlights in a test item's stem and the question's own id: stored per item, replaced
// whole, returned with the item and in review, and only ever the owner's.
#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

// A second account that is not the default Person{}, used as the owner whose test another learner
// tries to reach.
const Person kBo{.name = "Bo Rell",
                 .username = "bo_rell",
                 .email = "bo@example.com",
                 .password = "another horse battery"};

class HighlightsApi : public StudyTest {
 protected:
  // Builds the per-item highlights path from the test id and the item number n and returns the
  // whole Answer, so callers can check the status, the error code or the body.
  Answer put(const std::string& token, const std::string& test, int n, const json& body) {
    return call("PUT", "/api/tests/" + test + "/items/" + std::to_string(n) + "/highlights", body,
                token);
  }
  // Reads the highlights back through the item GET, not the PUT reply, so the assertions check
  // what was stored.
  json shown(const std::string& token, const std::string& test, int n) {
    return get(token, "/api/tests/" + test + "/items/" + std::to_string(n)).body["highlights"];
  }
};

// Turns (start, end) pairs, in the order given, into the array of {start, end} objects that the
// API takes and returns, for both request bodies and expected replies.
json ranges(std::initializer_list<std::pair<int, int>> pairs) {
  json out = json::array();
  for (const auto& [start, end] : pairs) out.push_back({{"start", start}, {"end", end}});
  return out;
}

TEST_F(HighlightsApi, StoredPerItemMergedReturnedWithTheItemAndInReview) {
  const std::string token = learner_in(Person{});
  const std::string test = new_test(token, {{"mode", "timed"}});
  auto q = questions_of(token, test);
  Answer first = get(token, "/api/tests/" + test + "/items/1");
  // q is indexed by item number, so q[1] is the question shown as item 1; the same indexing holds
  // in review below.
  EXPECT_EQ(first.body["id"], q[1]);  // the bank's own id, "q1"…
  EXPECT_EQ(first.body["highlights"], json::array());

  // Out of order, overlapping and touching ranges come back sorted and joined.
  Answer stored = put(token, test, 1, {{"ranges", ranges({{10, 14}, {2, 5}, {4, 8}, {8, 9}})}});
  ASSERT_EQ(stored.status, 200) << stored.text;
  // Sorted first: {2,5} and {4,8} overlap into {2,8}, and {8,9} touches at 8, giving {2,9};
  // {10,14} starts after 9, so it stays separate.
  EXPECT_EQ(stored.body["highlights"], ranges({{2, 9}, {10, 14}}));
  EXPECT_EQ(shown(token, test, 1), ranges({{2, 9}, {10, 14}}));
  // Item 2 was never written, so item 1's highlights did not spread to it.
  EXPECT_EQ(shown(token, test, 2), json::array());  // only the item asked for

  // Replaced whole, and the same request again changes nothing.
  for (int i = 0; i < 2; ++i) {
    // The second pass sends the same body and must get the same reply.
    Answer replaced = put(token, test, 2, {{"ranges", ranges({{0, 3}})}});
    EXPECT_EQ(replaced.body["highlights"], ranges({{0, 3}}));
  }
  // {1,2} replaces item 1's ranges outright and is not merged with the stored {2,9} and {10,14}.
  EXPECT_EQ(put(token, test, 1, {{"ranges", ranges({{1, 2}})}}).body["highlights"],
            ranges({{1, 2}}));

  // An answer does not touch them, and they stay the learner's in review.
  ASSERT_EQ(answer(token, test, 1, kKey.at(q[1])).status, 200);
  // Review is only read after the test is ended.
  ASSERT_EQ(post(token, "/api/tests/" + test + "/end").status, 200);
  Answer review = get(token, "/api/tests/" + test + "/review");
  ASSERT_EQ(review.status, 200) << review.text;
  // Review items are 0-based, so item n sits at index n-1.
  EXPECT_EQ(review.body["items"][0]["highlights"], ranges({{1, 2}}));
  EXPECT_EQ(review.body["items"][1]["highlights"], ranges({{0, 3}}));
  // Item 3 was never highlighted and still shows an empty array.
  EXPECT_EQ(review.body["items"][2]["highlights"], json::array());
  for (const json& item : review.body["items"]) {
    EXPECT_EQ(item["id"], q[item["n"].get<int>()]);
  }

  // An ended test's highlights can still be taken away, down to none.
  EXPECT_EQ(put(token, test, 2, {{"ranges", json::array()}}).body["highlights"], json::array());
  // Clearing item 2 is visible in review, not only in the PUT reply.
  EXPECT_EQ(get(token, "/api/tests/" + test + "/review").body["items"][1]["highlights"],
            json::array());
}

TEST_F(HighlightsApi, AnotherAccountsTestIsNotThereAndItsHighlightsStayAsTheyWere) {
  const std::string ada = learner_in(Person{});
  const std::string bo = learner_in(kBo);
  const std::string test = new_test(bo);
  ASSERT_EQ(put(bo, test, 1, {{"ranges", ranges({{0, 4}})}}).status, 200);
  // An empty array would clear Bo's ranges if it got through, so both a write and a clear are
  // refused as not found.
  for (const json& body : {json{{"ranges", ranges({{5, 9}})}}, json{{"ranges", json::array()}}}) {
    Answer refused = put(ada, test, 1, body);
    EXPECT_EQ(refused.status, 404) << refused.text;
    EXPECT_EQ(refused.code(), "NOT_FOUND");
  }
  EXPECT_EQ(put("", test, 1, {{"ranges", json::array()}}).status, 401);
  // Item numbers outside the test are not found, even for the owner.
  for (int n : {0, 5}) EXPECT_EQ(put(bo, test, n, {{"ranges", json::array()}}).status, 404) << n;
  // None of the refused calls touched Bo's {0,4}.
  EXPECT_EQ(shown(bo, test, 1), ranges({{0, 4}}));
}

TEST_F(HighlightsApi, EachBadBodyIsNamedAndNothingIsStored) {
  const std::string token = learner_in(Person{});
  const std::string test = new_test(token);
  // A baseline that every refused body below must leave in place.
  ASSERT_EQ(put(token, test, 1, {{"ranges", ranges({{3, 6}})}}).status, 200);
  json too_many = json::array();
  // 201 disjoint ranges (0,1), (2,3) … (400,401), each valid alone, so only their count can be
  // refused.
  for (int i = 0; i <= 200; ++i) too_many.push_back({{"start", 2 * i}, {"end", 2 * i + 1}});
  // Bodies cover a missing, null or string value, pairs as arrays, a missing end, a string or
  // fractional start, empty and reversed ranges, a negative start, an end of 100001, the largest
  // unsigned 64-bit end and the largest signed 64-bit start.
  const std::vector<json> bad = {
      json::object(),
      {{"ranges", nullptr}},
      {{"ranges", "0-4"}},
      {{"ranges", json::array({json::array({0, 4})})}},
      {{"ranges", json::array({{{"start", 0}}})}},
      {{"ranges", json::array({{{"start", "0"}, {"end", 4}}})}},
      {{"ranges", json::array({{{"start", 0.5}, {"end", 4}}})}},
      {{"ranges", ranges({{4, 4}})}},
      {{"ranges", ranges({{5, 4}})}},
      {{"ranges", ranges({{-1, 4}})}},
      {{"ranges", ranges({{0, 100'001}})}},
      {{"ranges", json::array({{{"start", 0}, {"end", 18446744073709551615ULL}}})}},
      {{"ranges", json::array({{{"start", 9223372036854775807LL}, {"end", 1}}})}},
      {{"ranges", too_many}},
  };
  for (const json& body : bad) {
    Answer refused = put(token, test, 1, body);
    EXPECT_EQ(refused.status, 400) << body.dump();
    EXPECT_EQ(refused.code(), "VALIDATION_ERROR") << body.dump();
    // Every refusal names the same field, whatever is wrong inside it.
    EXPECT_EQ(refused.body["details"]["field"], "ranges") << body.dump();
  }
  // A request with no body is also refused.
  Answer not_json = call("PUT", "/api/tests/" + test + "/items/1/highlights", std::nullopt, token);
  EXPECT_EQ(not_json.status, 400);
  EXPECT_EQ(shown(token, test, 1), ranges({{3, 6}}));
}

}  // namespace
}  // namespace vk::service::testing
