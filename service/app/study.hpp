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
#include "article_store.hpp"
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
  TestMode mode = TestMode::tutor;
  QuestionPool pool = QuestionPool::all;
  std::vector<std::string> subjects = {};  // codes; empty: all
  std::vector<std::string> systems = {};
  std::int64_t count = 0;
  std::string article = {};  // when set: only questions that link to this article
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
  // Every subject × system pair that holds questions, by subject then system code: the
  // sums per subject and per system cannot give the size of a filter on both.
  std::vector<StudyCountRow> pairs = {};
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
  std::int64_t time_ms = 0;
  std::optional<std::int64_t> peer_median_time_ms = {};  // once the test has ended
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
  std::optional<std::int64_t> peer_median_time_ms = {};
};

// Highlighted characters of a stem's shown text, from `start` up to but not including `end`.
struct HighlightRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const HighlightRange&) const = default;
};

// How many ranges one item may hold, and how far into a stem one may reach: far past any
// real stem, so only a broken or hostile client meets them.
inline constexpr std::size_t kMaxHighlightRanges = 200;
inline constexpr std::int64_t kMaxHighlightOffset = 100'000;

struct ItemView {
  std::int64_t n = 0;
  std::string question_id = {};  // the bank's own id of the question
  std::string stem = {};
  std::array<std::string, 5> options = {};
  std::string images_json = {};
  std::optional<std::string> choice = {};
  bool marked = false;
  std::int64_t time_ms = 0;
  std::vector<HighlightRange> highlights = {};
  std::optional<AnswerKey> answer = {};  // only where the key may be shown
  // The articles the question links to; like the explanation, only where the key may be
  // shown, since an article's title can name the answer.
  std::vector<LinkedArticle> articles = {};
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
  std::optional<std::int64_t> average_time_ms = {};  // per shown answer whose time was kept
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
//
// A timed test is a block: a choice is recorded when made and may be changed until the
// block ends; what arrives after the limit is refused. A tutor test's answer is final.
// The time on each item is what the client reports, never less than before and, over all
// the test's items, never more than the test's own clock: the timed clock, or the time
// since a tutor test was created.
class Study {
 public:
  Study(Store& store, WallClock now, TestLimit limit = {},
        std::int64_t time_per_question_ms = kTimePerQuestionMs);

  Result<StudyCounts> counts(std::int64_t user_id, std::string_view slug);
  Result<TestView> create_test(std::int64_t user_id, std::string_view slug,
                               const TestRequest& request);
  Result<std::vector<TestListEntry>> list_tests(std::int64_t user_id, std::string_view slug);
  Result<PerformanceView> performance(std::int64_t user_id, std::string_view slug);

  Result<TestView> test(std::int64_t user_id, std::int64_t test_id);
  Result<ItemView> item(std::int64_t user_id, std::int64_t test_id, std::int64_t n);
  // The same choice again gives the item as it is; another replaces it while a timed
  // block runs and is refused in a tutor test. `time_ms`, when given, is the time on the
  // item in all so far.
  Result<ItemView> answer(std::int64_t user_id, std::int64_t test_id, std::int64_t n,
                          std::string_view choice, std::optional<std::int64_t> time_ms = {});
  // Records the time on the item in all so far; the item's time as kept.
  Result<std::int64_t> spend(std::int64_t user_id, std::int64_t test_id, std::int64_t n,
                             std::int64_t time_ms);
  Result<bool> mark(std::int64_t user_id, std::int64_t test_id, std::int64_t n, bool marked);
  // Replaces the item's highlights, in any state of the test: they are the learner's notes
  // on the text and change no answer. The ranges as stored.
  Result<std::vector<HighlightRange>> highlight(std::int64_t user_id, std::int64_t test_id,
                                                std::int64_t n,
                                                const std::vector<HighlightRange>& ranges);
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
  // The peers' median time of each item, once the test has ended.
  Status add_peer_times(TestView& view);

  Store& store_;
  ArticleStore articles_;
  WallClock now_;
  TestLimit limit_;
  std::int64_t time_per_question_ms_;
  ImageCache images_{kImageCacheBytes};
};

}  // namespace vk::service
