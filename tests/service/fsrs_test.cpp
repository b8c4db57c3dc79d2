// The scheduler against the reference implementation (ts-fsrs): the table in
// fsrs-parity/fsrs_parity.json was made by fsrs-parity/generate.mjs from the same grades at
// the same times, with fuzz off. Each sequence is replayed here on this scheduler's own
// cards, so that a small error that grows over reviews shows too.
#include "fsrs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace vk::service::fsrs {
namespace {

using nlohmann::json;

std::string state_name(State state) {
  switch (state) {
    case State::fresh:
      return "new";
    case State::learning:
      return "learning";
    case State::review:
      return "review";
    case State::relearning:
      return "relearning";
  }
  return "?";
}

double relative_error(double mine, double theirs) {
  if (theirs == 0) return std::fabs(mine);
  return std::fabs(mine - theirs) / std::fabs(theirs);
}

json parity_table() {
  std::ifstream file(VK_FSRS_PARITY);
  return json::parse(file);
}

TEST(FsrsParity, EveryStepMatchesTheReference) {
  const json table = parity_table();
  ASSERT_GE(table["sequences"].size(), 40u);
  std::set<std::string> grades_by_state;  // "state before:grade" pairs the table covers
  std::size_t steps = 0;
  for (const json& sequence : table["sequences"]) {
    const std::string name = sequence["name"];
    const Scheduler scheduler(
        Options{.desired_retention = sequence["desiredRetention"].get<double>(), .fuzz = false});
    Card card{.due_ms = table["start"].get<std::int64_t>()};
    int n = 0;
    for (const json& step : sequence["steps"]) {
      ++n;
      const auto grade = static_cast<Grade>(step["grade"].get<int>());
      grades_by_state.insert(state_name(card.state) + ":" + std::to_string(grade));
      card = scheduler.next(card, step["at"].get<std::int64_t>(), grade);
      ++steps;
      const std::string where = name + " step " + std::to_string(n);
      ASSERT_EQ(state_name(card.state), step["state"].get<std::string>()) << where;
      ASSERT_LE(relative_error(card.stability, step["stability"]), 1e-6)
          << where << ": " << card.stability << " vs " << step["stability"];
      ASSERT_LE(relative_error(card.difficulty, step["difficulty"]), 1e-6)
          << where << ": " << card.difficulty << " vs " << step["difficulty"];
      ASSERT_LE(std::llabs(card.due_ms - step["due"].get<std::int64_t>()), 1000) << where;
      ASSERT_EQ(card.reps, step["reps"].get<std::int64_t>()) << where;
      ASSERT_EQ(card.lapses, step["lapses"].get<std::int64_t>()) << where;
      ASSERT_EQ(card.learning_steps, step["learningSteps"].get<std::int64_t>()) << where;
    }
  }
  EXPECT_GE(steps, 600u);
  // Every grade from every state the table is meant to cover.
  for (const std::string state : {"new", "learning", "review", "relearning"}) {
    for (int grade = 1; grade <= 4; ++grade) {
      EXPECT_TRUE(grades_by_state.contains(state + ":" + std::to_string(grade)))
          << state << " " << grade;
    }
  }
}

// A card in review, 30 days of stability, last seen 30 days ago.
Card mature_card(std::int64_t now) {
  return Card{.state = State::review,
              .due_ms = now,
              .stability = 30,
              .difficulty = 5,
              .scheduled_days = 30,
              .reps = 6,
              .last_review_ms = now - 30 * kDayMs};
}

TEST(FsrsFuzz, IsFixedPerCardAndSpreadsIntervals) {
  const std::int64_t now = 1'800'000'000'000;
  const Scheduler plain(Options{});
  const Scheduler fuzzed(Options{.fuzz = true});
  const Card card = mature_card(now);
  const std::int64_t base = plain.next(card, now, good).scheduled_days;
  ASSERT_GT(base, 20);

  std::map<std::int64_t, int> spread;
  for (std::int64_t key = 1; key <= 400; ++key) {
    const Card once = fuzzed.next(card, now, good, key);
    // The same card at the same review count always lands on the same day.
    EXPECT_EQ(fuzzed.next(card, now, good, key), once);
    EXPECT_EQ(once.stability, plain.next(card, now, good).stability);
    EXPECT_LE(std::llabs(once.scheduled_days - base), base / 10 + 2) << key;
    EXPECT_EQ(once.due_ms, now + once.scheduled_days * kDayMs);
    ++spread[once.scheduled_days];
  }
  // Spread over several days, none of which takes most of the cards.
  EXPECT_GE(spread.size(), 5u);
  for (const auto& [days, count] : spread) EXPECT_LT(count, 200) << days;
  // The next review of the same card draws again.
  Card later = mature_card(now);
  later.reps += 1;
  int differ = 0;
  for (std::int64_t key = 1; key <= 50; ++key) {
    if (fuzzed.next(later, now, good, key).scheduled_days !=
        fuzzed.next(card, now, good, key).scheduled_days) {
      ++differ;
    }
  }
  EXPECT_GT(differ, 10);
  // Short intervals and learning steps are never fuzzed.
  const Card fresh{.due_ms = now};
  for (std::int64_t key = 1; key <= 20; ++key) {
    EXPECT_EQ(fuzzed.next(fresh, now, good, key), plain.next(fresh, now, good));
  }
}

TEST(FsrsLimits, IntervalsStayWithinTheMaximumAndRetentionShortensThem) {
  const std::int64_t now = 1'800'000'000'000;
  Card card = mature_card(now);
  card.stability = 36'000;
  card.difficulty = 1;
  card.last_review_ms = now - 36'000 * kDayMs;
  for (bool fuzz : {false, true}) {
    const Scheduler scheduler(Options{.desired_retention = kMinRetention, .fuzz = fuzz});
    for (const Card& next : scheduler.preview(card, now, 7)) {
      EXPECT_LE(next.scheduled_days, kMaximumIntervalDays);
      EXPECT_LE(next.due_ms, now + kMaximumIntervalDays * kDayMs);
    }
  }
  const Card young = mature_card(now);
  const auto lenient =
      Scheduler(Options{.desired_retention = kMinRetention}).next(young, now, good);
  const auto strict = Scheduler(Options{.desired_retention = kMaxRetention}).next(young, now, good);
  EXPECT_GT(lenient.scheduled_days, strict.scheduled_days);
}

}  // namespace
}  // namespace vk::service::fsrs
