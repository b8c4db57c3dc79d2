#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "clock.hpp"
#include "image_cache.hpp"
#include "store.hpp"

namespace vk::service {

inline constexpr std::int64_t kTimePerQuestionMs = 90'000;
inline constexpr std::int64_t kMaxTestQuestions = 40;

// How many tests one account may create: at most `per_window` in any `window_ms` over all
// its QBanks, and while `open_per_qbank` of its tests in a QBank have not ended, none
// there. A learner who builds a test every ten seconds for ten minutes, or keeps twenty
// unfinished, is far past anyone studying; the bounds keep what one account makes the
// store hold, and every later read of its tests cost, from growing without end.
struct TestLimit {
  std::int64_t per_window = 60;
  std::int64_t window_ms = 10 * 60 * 1000;
  std::int64_t open_per_qbank = 20;
};

// What the image cache keeps of the most recently used images; copies still being sent
// are shared beyond it.
inline constexpr std::size_t kImageCacheBytes = 32U * 1024U * 1024U;

struct SharedImage {
  std::string media_type;
  std::shared_ptr<const std::string> bytes;
};

struct TestRequest {
  std::string mode = {};                   // "tutor" or "timed"
  std::string pool = {};                   // "unused", "incorrect", "marked" or "all"
  std::vector<std::string> subjects = {};  // codes; empty: all
  std::vector<std::string> systems = {};
  std::int64_t count = 0;
};

struct GroupCounts {
  std::string code = {};
  std::string name = {};
  std::int64_t total = 0;
  std::int64_t unused = 0;
  std::int64_t incorrect = 0;
  std::int64_t marked = 0;
};

struct StudyCounts {
  bool sample = false;
  GroupCounts total = {};
  std::vector<GroupCounts> subjects = {};  // every subject of the fixed list, in its order
  std::vector<GroupCounts> systems = {};
};

struct ClockView {
  std::int64_t limit_ms = 0;
  std::int64_t used_ms = 0;
  bool running = false;
};

struct ScoreView {
  std::int64_t correct = 0;
  std::int64_t answered = 0;
  std::int64_t total = 0;
};

struct ItemSummary {
  std::int64_t n = 0;
  std::optional<std::string> choice = {};
  bool marked = false;
  std::optional<bool> correct = {};  // only where the key may be shown
};

struct TestView {
  TestRecord test = {};  // its items' verdicts are not for the caller: read `items`
  std::optional<ClockView> clock = {};
  std::optional<ScoreView> score = {};
  std::vector<ItemSummary> items = {};
};

struct AnswerKey {
  bool correct = false;
  std::string correct_choice = {};
  std::string explanation = {};
  std::string objective = {};
  std::array<double, 5> shares{};  // A to E
  std::int64_t answers = 0;
};

struct ItemView {
  std::int64_t n = 0;
  std::string stem = {};
  std::array<std::string, 5> options = {};
  std::string images_json = {};
  std::optional<std::string> choice = {};
  bool marked = false;
  std::optional<AnswerKey> answer = {};  // only where the key may be shown
};

struct ReviewView {
  TestView test = {};
  std::vector<ItemView> items = {};
};

struct TestListEntry {
  TestSummaryRecord test = {};
  std::optional<ScoreView> score = {};
};

struct PerformanceGroup {
  std::string code = {};
  std::string name = {};
  std::int64_t answered = 0;
  std::int64_t correct = 0;
  std::optional<double> average = {};
};

struct PerformanceView {
  std::int64_t used = 0;
  std::int64_t total = 0;
  PerformanceGroup overall = {};
  std::vector<PerformanceGroup> subjects = {};  // answered groups only, in list order
  std::vector<PerformanceGroup> systems = {};
  std::vector<TestSummaryRecord> tests = {};  // ended, oldest first
};

// Studying a QBank: who may, which questions a test draws, the clock of timed tests, when
// the answer key may be shown and what a repeated answer means. Knows nothing of HTTP.
//
// The key of an item is shown in a tutor test once the item is answered, and in any test
// once it has ended. A timed test's clock runs on the service from its creation, pauses
// while suspended, and ends the test when it runs out: whichever call first reads the test
// afterwards records the end, at the moment the time ran out.
class Study {
 public:
  Study(Store& store, WallClock now, TestLimit limit = {});

  Result<StudyCounts> counts(std::int64_t user_id, std::string_view slug);
  Result<TestView> create_test(std::int64_t user_id, std::string_view slug,
                               const TestRequest& request);
  Result<std::vector<TestListEntry>> list_tests(std::int64_t user_id, std::string_view slug);
  Result<PerformanceView> performance(std::int64_t user_id, std::string_view slug);

  Result<TestView> test(std::int64_t user_id, std::int64_t test_id);
  Result<ItemView> item(std::int64_t user_id, std::int64_t test_id, std::int64_t n);
  // One answer per item: the same choice again gives the item as it is, another is refused.
  Result<ItemView> answer(std::int64_t user_id, std::int64_t test_id, std::int64_t n,
                          std::string_view choice);
  Result<bool> mark(std::int64_t user_id, std::int64_t test_id, std::int64_t n, bool marked);
  Result<TestView> suspend(std::int64_t user_id, std::int64_t test_id);
  Result<TestView> resume(std::int64_t user_id, std::int64_t test_id);
  Result<TestView> end(std::int64_t user_id, std::int64_t test_id);
  Result<ReviewView> review(std::int64_t user_id, std::int64_t test_id);
  // An image of a bank the learner has added, by its name in the bank: the one copy in
  // memory that every answer sending it shares.
  Result<SharedImage> image(std::int64_t user_id, std::string_view slug, std::string_view name);

 private:
  // What a change does to the test as it stands (after a run-out time has ended it); an
  // error refuses it, though the end of a run-out test is still recorded.
  using Act = std::function<std::optional<ApiError>(const TestRecord&, TestChange&)>;

  Result<QbankAccess> owned_qbank(std::int64_t user_id, std::string_view slug);
  // Records the end of the account's timed tests in this bank whose time ran out, so that
  // counts and figures see their answers. The time until the next of the others runs
  // out, if any runs.
  Result<std::optional<std::int64_t>> settle_bank(std::int64_t user_id, std::int64_t qbank_id);
  // Why a new test may not be created on this load, if it may not.
  std::optional<ApiError> creation_refusal(const TestCreationLoad& load, std::int64_t now,
                                           std::optional<std::int64_t> next_run_out_ms) const;
  // The test as it stands, after recording the end of a timed test whose time ran out:
  // a read that may write.
  Result<TestRecord> read_settling(std::int64_t user_id, std::int64_t test_id);
  // The test as the change left it, and the clock's time the change was made at.
  struct Changed {
    TestRecord test;
    std::int64_t at_ms = 0;
  };
  Result<Changed> change(std::int64_t user_id, std::int64_t test_id, const Act& act);
  TestView view(TestRecord test, std::int64_t now) const;
  Result<ItemView> item_view(const TestRecord& test, std::int64_t n);

  Store& store_;
  WallClock now_;
  TestLimit limit_;
  ImageCache images_{kImageCacheBytes};
};

}  // namespace vk::service
