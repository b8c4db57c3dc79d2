#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// FSRS-6, the Free Spaced Repetition Scheduler: a card's memory as stability (the days
// until recall falls to 90 %) and difficulty (1 to 10), moved by each grade, and the next
// due time from the desired retention. New and lapsed cards first pass short learning
// steps measured in minutes. The reference implementation is ts-fsrs; the parity test
// holds this one to it (tests/service/fsrs-parity).
namespace vk::service::fsrs {

enum class State { fresh = 0, learning = 1, review = 2, relearning = 3 };
enum Grade { again = 1, hard = 2, good = 3, easy = 4 };

using Weights = std::array<double, 21>;

// The published defaults of FSRS-6.
inline constexpr Weights kDefaultWeights = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                            0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                            1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};

inline constexpr double kDefaultRetention = 0.9;
inline constexpr double kMinRetention = 0.70;
inline constexpr double kMaxRetention = 0.97;
inline constexpr std::int64_t kMaximumIntervalDays = 36'500;
inline constexpr std::int64_t kDayMs = 86'400'000;

struct Card {
  State state = State::fresh;
  std::int64_t due_ms = 0;
  double stability = 0;
  double difficulty = 0;
  std::int64_t scheduled_days = 0;
  std::int64_t learning_steps = 0;  // the learning or relearning step the card is at
  std::int64_t reps = 0;
  std::int64_t lapses = 0;
  std::optional<std::int64_t> last_review_ms = {};

  bool operator==(const Card&) const = default;
};

struct Options {
  Weights weights = kDefaultWeights;
  double desired_retention = kDefaultRetention;
  std::int64_t maximum_interval_days = kMaximumIntervalDays;
  // Spreads review intervals of 3 days and more over a few days around the computed one,
  // so that cards learned together do not stay due together. The spread of one review is
  // fixed by the card and its review count, so the same review always gives the same day.
  bool fuzz = false;
};

// The whole days the scheduler counts since the card's last review: UTC calendar days, as
// the reference counts them; 0 for a new card, and never less than 0.
std::int64_t elapsed_days(const Card& card, std::int64_t now_ms);

// Weights clamped into the model's bounds, as the reference clamps what it is given.
Weights clamped(const Weights& weights);

class Scheduler {
 public:
  explicit Scheduler(Options options);

  // The card after `grade` at `now_ms`. `fuzz_key` names the card for the fuzz's seed.
  Card next(const Card& card, std::int64_t now_ms, Grade grade, std::int64_t fuzz_key = 0) const;
  // The card after each grade, Again to Easy.
  std::array<Card, 4> preview(const Card& card, std::int64_t now_ms,
                              std::int64_t fuzz_key = 0) const;
  // The chance of recall `elapsed_days` after the last review.
  double retrievability(double stability, double elapsed_days) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
  double decay_;
  double factor_;
};

}  // namespace vk::service::fsrs
