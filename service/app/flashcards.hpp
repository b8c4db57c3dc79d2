#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "card_store.hpp"
#include "clock.hpp"
#include "fsrs.hpp"
#include "store.hpp"

namespace vk::service {

inline constexpr std::size_t kMaxCardTextLength = 20'000;  // code points, front and back
inline constexpr std::size_t kMaxCardTags = 20;
inline constexpr std::size_t kMaxCardTagLength = 50;
inline constexpr std::int64_t kMaxNewPerDay = 9'999;
inline constexpr std::int64_t kMaxReviewsPerDay = 99'999;
inline constexpr int kMaxTzOffsetMinutes = 840;
inline constexpr std::int64_t kMaxCardPage = 500;
// A learning card due this soon is shown when nothing else is due.
inline constexpr std::int64_t kLearnAheadMs = 20 * 60 * 1000;
inline constexpr std::size_t kQueueCards = 10;

// The cloze numbers of a front, {{cN::text}} or {{cN::text::hint}} with N from 1, in order
// and each once; none for a plain card.
std::vector<std::int64_t> cloze_numbers(std::string_view front);

// The learner's day, which begins at 04:00 local time so that late-night study counts for
// the evening's day: its start, for a clock `tz_offset_minutes` east of UTC.
std::int64_t learner_day_start(std::int64_t now_ms, int tz_offset_minutes);

struct NewCardInput {
  std::string front = {};
  std::string back = {};
  std::vector<std::string> tags = {};  // trimmed, each once
  std::optional<std::string> question_id = {};
};

struct CardEdit {
  std::optional<std::string> front = {};
  std::optional<std::string> back = {};
  std::optional<std::vector<std::string>> tags = {};
  std::optional<bool> suspended = {};
  std::optional<bool> deleted = {};
};

struct CardQuery {
  std::optional<std::string> text = {};
  std::optional<std::string> tag = {};
  std::optional<std::string> subject = {};
  std::optional<std::string> system = {};
  std::optional<std::string> state = {};  // a state's name or "suspended"
  std::optional<std::string> due = {};    // "today", "tomorrow" or "overdue"
  std::int64_t limit = 100;
  std::int64_t offset = 0;
  int tz_offset_minutes = 0;
};

struct QueueCard {
  CardRecord card = {};
  std::array<std::int64_t, 4> intervals_ms{};  // Again to Easy
};

struct QueueView {
  std::vector<QueueCard> cards = {};
  std::int64_t fresh = 0;
  std::int64_t learning = 0;
  std::int64_t review = 0;
  std::int64_t tomorrow = 0;
};

struct GradeInput {
  int grade = 0;
  std::string review_id = {};
};

struct DeckSettings {
  std::int64_t new_per_day = 20;
  std::int64_t reviews_per_day = 200;
  double desired_retention = fsrs::kDefaultRetention;
  std::optional<fsrs::Weights> parameters = {};  // none: the defaults
  std::int64_t review_count = 0;
};

struct DeckSettingsChange {
  std::optional<std::int64_t> new_per_day = {};
  std::optional<std::int64_t> reviews_per_day = {};
  std::optional<double> desired_retention = {};
  bool parameters_given = false;
  std::optional<fsrs::Weights> parameters = {};  // given as null: back to the defaults
};

struct DeckStats {
  std::int64_t due_today = 0;
  std::int64_t due_tomorrow = 0;
  std::vector<std::int64_t> next30 = {};
  std::vector<std::pair<std::string, std::int64_t>> reviews_per_day = {};  // date, count
  std::optional<double> true_retention = {};
  std::int64_t retention_reviews = 0;
  std::array<std::int64_t, 4> states{};
  std::int64_t suspended = 0;
};

// A QBank's flashcards for one learner: notes and their cards, the day's queue under the
// deck's daily limits, grades scheduled by FSRS-6 and kept in the review log, undo, the
// deck's figures and settings. Knows nothing of HTTP.
//
// The service computes every schedule, so any client gets the same queue: a grade writes
// exactly the state the scheduler gave, with the state before it, and undo puts that back.
class Flashcards {
 public:
  // `fuzz` spreads review intervals per card (off only for tests that compare days).
  Flashcards(Store& store, CardStore& cards, WallClock now, bool fuzz = true);

  Result<CardPage> list(std::int64_t user_id, std::string_view slug, const CardQuery& query);
  Result<std::vector<CardRecord>> create(std::int64_t user_id, std::string_view slug,
                                         const NewCardInput& input);
  Result<CardRecord> card(std::int64_t user_id, std::int64_t card_id);
  Result<std::vector<CardRecord>> change(std::int64_t user_id, std::int64_t card_id,
                                         const CardEdit& edit);
  Status remove(std::int64_t user_id, std::int64_t card_id);

  Result<QueueView> queue(std::int64_t user_id, std::string_view slug, int tz_offset_minutes);
  // A review id the account has used answers that review's card again and grades nothing.
  Result<CardRecord> grade(std::int64_t user_id, std::int64_t card_id, const GradeInput& input);
  Result<CardRecord> undo(std::int64_t user_id, std::int64_t card_id);

  Result<DeckStats> stats(std::int64_t user_id, std::string_view slug, int tz_offset_minutes);
  Result<DeckSettings> settings(std::int64_t user_id, std::string_view slug);
  Result<DeckSettings> change_settings(std::int64_t user_id, std::string_view slug,
                                       const DeckSettingsChange& change);

 private:
  Result<QbankAccess> owned_qbank(std::int64_t user_id, std::string_view slug);
  // Without the review count, which the queue and grades do not need.
  Result<DeckSettings> deck_settings(std::int64_t user_id, std::int64_t qbank_id);
  Result<DeckSettings> settings_with_count(std::int64_t user_id, std::int64_t qbank_id);
  fsrs::Scheduler scheduler(const DeckSettings& settings) const;

  Store& store_;
  CardStore& cards_;
  WallClock now_;
  bool fuzz_;
};

}  // namespace vk::service
