/*
 * Schedules flashcard reviews with the FSRS memory model. A Scheduler clamps its weights into
 * fixed bounds and derives a decay and factor from the last weight. For each grade it turns a
 * card's stability, difficulty and elapsed calendar days into the next memory and due time. Cards
 * not in review move through minute-long learning or relearning steps until they graduate. Review
 * cards get day intervals from stability and desired retention, optionally fuzzed by a hash of the
 * fuzz key and repetition count, so a given card and review always land on the same day.
 */
#include "fsrs.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace vk::service::fsrs {

namespace {

// Every stability the steps produce is clamped into this range, so the divisions by stability
// below never see zero.
constexpr double kMinStability = 0.001;
constexpr double kMaxStability = 36'500;
constexpr std::int64_t kMinuteMs = 60'000;

// The steps in minutes: a new card's, then a lapsed one's.
constexpr std::array<double, 2> kLearningSteps = {1, 10};
// A review card that fails drops to this single step; with one entry, Hard has no second step to
// average with.
constexpr std::array<double, 1> kRelearningSteps = {10};

// The bounds the reference clamps each weight into (with short-term steps on and one
// relearning step).
constexpr std::array<std::pair<double, double>, 21> kBounds = {{{kMinStability, 100},
                                                                {kMinStability, 100},
                                                                {kMinStability, 100},
                                                                {kMinStability, 100},
                                                                {1, 10},
                                                                {0.001, 4},
                                                                {0.001, 4},
                                                                {0.001, 0.75},
                                                                {0, 4.5},
                                                                {0, 0.8},
                                                                {0.001, 3.5},
                                                                {0.001, 5},
                                                                {0.001, 0.25},
                                                                {0.001, 0.9},
                                                                {0, 4},
                                                                {0, 1},
                                                                {1, 6},
                                                                {0, 2},
                                                                {0, 2},
                                                                {0.01, 0.8},
                                                                {0.1, 0.8}}};

// The reference works in JavaScript numbers and rounds as JavaScript does: halves up.
double js_round(double x) {
  // Unlike std::round, negative halves also go up: 2.5 gives 3 and -2.5 gives -2.
  const double floor = std::floor(x);
  return x - floor >= 0.5 ? floor + 1 : floor;
}
// Memory values are kept to 8 decimals, as the reference keeps them.
double round8(double x) { return js_round(x * 1e8) / 1e8; }
double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Rounds toward negative infinity, unlike C++ division: floor_div(-7, 10) is -1 where -7 / 10 is
// 0, so times before the epoch fall on the earlier day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Whole UTC calendar days between two times, as the reference counts elapsed days.
std::int64_t calendar_days(std::int64_t from_ms, std::int64_t to_ms) {
  // Counts day boundaries crossed, not 24-hour spans: a minute before and a minute after UTC
  // midnight are 1 day apart.
  return floor_div(to_ms, kDayMs) - floor_div(from_ms, kDayMs);
}

// Hashes the seed string so that a given fuzz key and repetition count always yield the same fuzz,
// in previews and in the graded result alike.
std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t hash = 2166136261U;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619U;
  }
  return hash;
}

// The first number of mulberry32 seeded with `seed`, in [0, 1).
double mulberry32_first(std::uint32_t seed) {
  // Only the first draw is taken, so each seed maps to one fixed value and nothing is kept between
  // calls; unsigned arithmetic wraps as intended.
  std::uint32_t t = seed + 0x6D2B79F5U;
  t = (t ^ (t >> 15)) * (t | 1U);
  t ^= t + (t ^ (t >> 7)) * (t | 61U);
  return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

// The two values Step updates; both zero marks a card with no memory yet, which takes its initial
// values from the grade.
struct Memory {
  double stability;
  double difficulty;
};

struct StepChoice {
  double minutes = 0;  // 0: no step, the card graduates
  std::int64_t next_step = 0;
};

// Review and relearning cards use the relearning steps, other cards the learning steps; a step
// index at or past the end gives the empty choice, so the card graduates.
StepChoice learning_step(State state, std::int64_t step, Grade grade) {
  const bool lapsed = state == State::relearning || state == State::review;
  const std::vector<double> steps =
      lapsed ? std::vector<double>(kRelearningSteps.begin(), kRelearningSteps.end())
             : std::vector<double>(kLearningSteps.begin(), kLearningSteps.end());
  const auto count = static_cast<std::int64_t>(steps.size());
  if (count == 0 || step >= count) return {};
  const double here = steps.at(static_cast<std::size_t>(std::max<std::int64_t>(0, step)));
  // A review card enters relearning only on Again, at the current step; other grades leave it to
  // the interval code.
  if (state == State::review) {
    return grade == again ? StepChoice{here, 0} : StepChoice{};
  }
  const double first = steps.front();
  const std::optional<double> second = count > 1 ? std::optional<double>(steps[1]) : std::nullopt;
  switch (grade) {
    case again:
      return {first, 0};
    case hard:
      // With learning steps 1 and 10, Hard waits (1 + 10) / 2 = 5.5 minutes on the same step; with
      // the single relearning step of 10 it waits 15.
      return {second ? (first + *second) / 2 : first * 1.5, step};
    case good: {
      // Good on the last step graduates: a new card at step 1 of 2, or a relearning card at step 0
      // of 1.
      if (step + 1 >= count) return {};
      const double minutes =
          step == 0 && second ? *second : steps.at(static_cast<std::size_t>(step + 1));
      return minutes > 0 ? StepChoice{minutes, step + 1} : StepChoice{};
    }
    case easy:
      // Easy always graduates by falling through to the empty choice.
      break;
  }
  return {};
}

}  // namespace

std::int64_t elapsed_days(const Card& card, std::int64_t now_ms) {
  if (card.state == State::fresh || !card.last_review_ms) return 0;
  // A clock set back never makes time run backwards for the card.
  return std::max<std::int64_t>(0, calendar_days(*card.last_review_ms, now_ms));
}

// Each weight is clamped into the bound at its index, so parameters from outside still fall in the
// ranges the formulas below expect.
Weights clamped(const Weights& weights) {
  Weights out{};
  for (std::size_t i = 0; i < weights.size(); ++i) {
    out.at(i) = clamp(weights.at(i), kBounds.at(i).first, kBounds.at(i).second);
  }
  return out;
}

// Clamping must come first, because decay and factor are derived from the clamped last weight.
// Factor makes (1 + factor)^decay equal 0.9, so retrievability is 0.9 when elapsed days equal
// stability.
Scheduler::Scheduler(Options options) : options_(options) {
  options_.weights = clamped(options_.weights);
  decay_ = -options_.weights[20];
  factor_ = round8(std::exp((1.0 / decay_) * std::log(0.9)) - 1);
}

// Starts at 1 when no days have elapsed and shrinks as days pass, since decay is negative.
double Scheduler::retrievability(double stability, double elapsed_days) const {
  return round8(std::pow(1 + factor_ * elapsed_days / stability, decay_));
}

namespace {

// Keeps references to the scheduler's weights and to the scheduler itself, so it must not outlive
// the Scheduler::next call that builds it.
class Step {
 public:
  Step(const Weights& w, const Scheduler& scheduler) : w_(w), scheduler_(scheduler) {}

  double init_difficulty(Grade g) const {
    return round8(w_[4] - std::exp((static_cast<double>(g) - 1) * w_[5]) + 1);
  }
  double init_stability(Grade g) const {
    // The grade, less one, indexes the first four weights.
    return clamp(w_.at(static_cast<std::size_t>(g) - 1), kMinStability, kMaxStability);
  }
  double next_difficulty(double d, Grade g) const {
    // Good (grade 3) leaves delta zero, lower grades raise difficulty and higher grades lower it,
    // scaled by (10 - d) / 9. Weight 7 then blends the result toward Easy's initial difficulty,
    // and the total is kept in [1, 10].
    const double delta = -w_[6] * (static_cast<double>(g) - 3);
    const double next = d + round8(delta * (10 - d) / 9);
    return clamp(round8(w_[7] * init_difficulty(easy) + (1 - w_[7]) * next), 1, 10);
  }
  double recall_stability(double d, double s, double r, Grade g) const {
    // Stability never shrinks here. It grows more when difficulty, current stability and
    // retrievability at review are lower; Hard scales the growth by weight 15 and Easy by weight
    // 16.
    const double hard_penalty = g == hard ? w_[15] : 1;
    const double easy_bonus = g == easy ? w_[16] : 1;
    return round8(clamp(s * (1 + std::exp(w_[8]) * (11 - d) * std::pow(s, -w_[9]) *
                                     (std::exp((1 - r) * w_[10]) - 1) * hard_penalty * easy_bonus),
                        kMinStability, kMaxStability));
  }
  double forget_stability(double d, double s, double r) const {
    return round8(clamp(
        w_[11] * std::pow(d, -w_[12]) * (std::pow(s + 1, w_[13]) - 1) * std::exp((1 - r) * w_[14]),
        kMinStability, kMaxStability));
  }
  double short_term_stability(double s, Grade g) const {
    const double sinc =
        std::pow(s, -w_[19]) * std::exp(w_[17] * (static_cast<double>(g) - 3 + w_[18]));
    // For Hard and above the multiplier is at least 1, so a same-day pass never lowers stability;
    // Again can.
    const double masked = g >= hard ? std::max(sinc, 1.0) : sinc;
    return round8(clamp(s * masked, kMinStability, kMaxStability));
  }

  Memory next(Memory m, std::int64_t elapsed_days, Grade g, std::optional<double> r) const {
    if (m.difficulty == 0 && m.stability == 0) {
      return {init_stability(g), clamp(init_difficulty(g), 1, 10)};
    }
    const double t = static_cast<double>(elapsed_days);
    // Learning cards pass no r, so it is computed here; review cards pass the value
    // Scheduler::next computed once for all grades.
    const double recall = r ? *r : scheduler_.retrievability(m.stability, t);
    double stability = 0;
    // A review on the same calendar day uses the short-term formula for any grade, even for review
    // cards.
    if (elapsed_days == 0) {
      stability = short_term_stability(m.stability, g);
    } else if (g == again) {
      const double after_fail = forget_stability(m.difficulty, m.stability, recall);
      // The clamp is min(max(floor, kMinStability), after_fail): the smaller of the two values,
      // and never below kMinStability.
      const double floor = round8(m.stability / std::exp(w_[17] * w_[18]));
      stability = clamp(floor, kMinStability, after_fail);
    } else {
      stability = recall_stability(m.difficulty, m.stability, recall, g);
    }
    return {stability, next_difficulty(m.difficulty, g)};
  }

 private:
  const Weights& w_;
  const Scheduler& scheduler_;
};

}  // namespace

Card Scheduler::next(const Card& card, std::int64_t now_ms, Grade grade,
                     std::int64_t fuzz_key) const {
  const Step step(options_.weights, *this);
  const std::int64_t elapsed = elapsed_days(card, now_ms);
  Card current = card;
  current.last_review_ms = now_ms;
  current.reps += 1;
  // The repetition count is taken after the increment: key 42 on its third review gives "42_3", so
  // each review fuzzes differently but repeatably.
  const std::string seed = std::to_string(fuzz_key) + "_" + std::to_string(current.reps);

  auto interval_days = [&](double stability) -> std::int64_t {
    // The days until retrievability falls to desired retention, at least 1; at a retention of 0.9
    // this is the stability rounded, since the factor was fitted to 0.9.
    const double base = std::max(
        js_round(stability / factor_ * (std::pow(options_.desired_retention, 1 / decay_) - 1)),
        1.0);
    const auto maximum = static_cast<double>(options_.maximum_interval_days);
    if (!options_.fuzz || base < 2.5) return static_cast<std::int64_t>(js_round(base));
    double delta = 1;
    constexpr std::array<std::array<double, 3>, 3> kRanges = {
        {{2.5, 7, 0.15}, {7, 20, 0.1}, {20, INFINITY, 0.05}}};
    for (const auto& range : kRanges) {
      // Base 10 gives delta 1 + 0.15 × 4.5 + 0.1 × 3 = 1.975, so the fuzzed interval lies between
      // 8 and 12 days when the maximum allows.
      delta += range[2] * std::max(std::min(base, range[1]) - range[0], 0.0);
    }
    const double capped = std::min(base, maximum);
    double low = std::max(2.0, js_round(capped - delta));
    const double high = std::min(js_round(capped + delta), maximum);
    // The fuzzed day must come after the days already elapsed; low is then capped at high, so the
    // range is never empty.
    if (capped > static_cast<double>(elapsed))
      low = std::max(low, static_cast<double>(elapsed) + 1);
    low = std::min(low, high);
    const double fuzz = mulberry32_first(fnv1a32(seed));
    // The draw is below 1, so each whole day from low to high is equally likely.
    return static_cast<std::int64_t>(std::floor(fuzz * (high - low + 1) + low));
  };

  auto with_memory = [&](Memory m) {
    Card out = current;
    out.stability = m.stability;
    out.difficulty = m.difficulty;
    return out;
  };

  // A step of minutes, or graduation to review.
  auto apply_steps = [&](Card& out, Grade g, State to_state) {
    StepChoice choice = learning_step(card.state, card.learning_steps, g);
    // Rounds the step to whole seconds; a negative step becomes 0 and graduates the card.
    const double minutes = js_round(std::max(0.0, choice.minutes) * 60) / 60;
    const std::int64_t next_step = std::max<std::int64_t>(0, choice.next_step);
    // A step under a day keeps the card on steps with a minute-based due time; a step of a day or
    // more makes it a review whose scheduled days are the whole days in that step.
    if (minutes > 0 && minutes < 1440) {
      out.learning_steps = next_step;
      out.scheduled_days = 0;
      out.state = to_state;
      out.due_ms = now_ms + static_cast<std::int64_t>(minutes * static_cast<double>(kMinuteMs));
      return;
    }
    out.state = State::review;
    if (minutes >= 1440) {
      out.learning_steps = next_step;
      out.due_ms = now_ms + static_cast<std::int64_t>(minutes * static_cast<double>(kMinuteMs));
      out.scheduled_days = static_cast<std::int64_t>(std::floor(minutes / 1440));
      return;
    }
    out.learning_steps = 0;
    const std::int64_t days =
        std::min(interval_days(out.stability), options_.maximum_interval_days);
    out.scheduled_days = days;
    out.due_ms = now_ms + days * kDayMs;
  };

  const Memory memory{card.stability, card.difficulty};
  if (card.state != State::review) {
    Card out = with_memory(step.next(memory, elapsed, grade, std::nullopt));
    // Fresh cards enter learning; learning and relearning cards keep their state while on steps.
    apply_steps(out, grade, card.state == State::fresh ? State::learning : card.state);
    return out;
  }

  const double r = retrievability(card.stability, static_cast<double>(elapsed));
  if (grade == again) {
    Card out = with_memory(step.next(memory, elapsed, again, r));
    apply_steps(out, again, State::relearning);
    // Only a failed review counts as a lapse; Again while relearning adds none.
    out.lapses += 1;
    return out;
  }
  // Hard, Good and Easy stay in order: each at least a day past the one before.
  std::array<Card, 3> cards = {with_memory(step.next(memory, elapsed, hard, r)),
                               with_memory(step.next(memory, elapsed, good, r)),
                               with_memory(step.next(memory, elapsed, easy, r))};
  const std::int64_t maximum = options_.maximum_interval_days;
  std::int64_t previous = 0;
  // Raw intervals 5, 5 and 4 become 5, 6 and 7. Every value is capped at the maximum, which can
  // leave neighbours equal there.
  for (std::size_t i = 0; i < cards.size(); ++i) {
    std::int64_t days = interval_days(cards.at(i).stability);
    days = i == 0 ? std::min(days, maximum)
                  : std::min(std::max(days, previous == 0 ? 0 : previous + 1), maximum);
    previous = days;
    cards.at(i).scheduled_days = days;
    cards.at(i).due_ms = now_ms + days * kDayMs;
    cards.at(i).state = State::review;
    cards.at(i).learning_steps = 0;
  }
  // Again has already returned, so grade minus 2 picks Hard, Good or Easy from the array's order.
  return cards.at(static_cast<std::size_t>(grade) - 2);
}

std::array<Card, 4> Scheduler::preview(const Card& card, std::int64_t now_ms,
                                       std::int64_t fuzz_key) const {
  // Each call starts from the same card, time and seed, so each preview equals what next returns
  // when that grade is given at that moment.
  return {next(card, now_ms, again, fuzz_key), next(card, now_ms, hard, fuzz_key),
          next(card, now_ms, good, fuzz_key), next(card, now_ms, easy, fuzz_key)};
}

}  // namespace vk::service::fsrs
