#include "flashcards.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "log.hpp"
#include "store_failure.hpp"

namespace vk::service {

namespace {

using nlohmann::json;

constexpr std::int64_t kDayMs = fsrs::kDayMs;
constexpr std::int64_t kDayBeginsMs = 4LL * 60 * 60 * 1000;  // 04:00 local
constexpr std::int64_t kMatureMs = 21 * kDayMs;
constexpr std::int64_t kStatsDays = 30;
constexpr std::int64_t kReviewHistoryDays = 90;
// Far beyond any real note, and far below what would overflow.
constexpr std::int64_t kMaxClozeNumber = 9'999;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

fsrs::Card to_fsrs(const CardSchedule& s) {
  return fsrs::Card{.state = static_cast<fsrs::State>(std::clamp<std::int64_t>(s.state, 0, 3)),
                    .due_ms = s.due_ms,
                    .stability = s.stability,
                    .difficulty = s.difficulty,
                    .scheduled_days = s.scheduled_days,
                    .learning_steps = s.learning_steps,
                    .reps = s.reps,
                    .lapses = s.lapses,
                    .last_review_ms = s.last_review_ms};
}

CardSchedule from_fsrs(const fsrs::Card& c) {
  return CardSchedule{.state = static_cast<std::int64_t>(c.state),
                      .due_ms = c.due_ms,
                      .stability = c.stability,
                      .difficulty = c.difficulty,
                      .scheduled_days = c.scheduled_days,
                      .learning_steps = c.learning_steps,
                      .reps = c.reps,
                      .lapses = c.lapses,
                      .last_review_ms = c.last_review_ms};
}

std::string tags_json(const std::vector<std::string>& tags) {
  return json(tags).dump(-1, ' ', false, json::error_handler_t::replace);
}

ApiError no_card() { return not_found("There is no card with this id."); }

std::optional<std::int64_t> state_number(std::string_view name) {
  constexpr std::array<std::string_view, 4> kNames = {"new", "learning", "review", "relearning"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames.at(i) == name) return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

std::optional<fsrs::Weights> stored_weights(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  json list = json::parse(*text, nullptr, false);
  if (!list.is_array() || list.size() != 21) return std::nullopt;
  fsrs::Weights weights{};
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (!list[i].is_number()) return std::nullopt;
    weights.at(i) = list[i].get<double>();
  }
  return weights;
}

}  // namespace

std::vector<std::int64_t> cloze_numbers(std::string_view front) {
  std::vector<std::int64_t> numbers;
  std::size_t at = 0;
  while ((at = front.find("{{c", at)) != std::string_view::npos) {
    std::size_t digits = at + 3;
    std::int64_t n = 0;
    while (digits < front.size() && front[digits] >= '0' && front[digits] <= '9' &&
           n <= kMaxClozeNumber) {
      n = n * 10 + (front[digits] - '0');
      ++digits;
    }
    const bool cloze = digits > at + 3 && n >= 1 && n <= kMaxClozeNumber &&
                       front.substr(digits, 2) == "::" &&
                       front.find("}}", digits + 2) != std::string_view::npos;
    if (cloze && std::find(numbers.begin(), numbers.end(), n) == numbers.end()) {
      numbers.push_back(n);
    }
    at += 3;
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::int64_t learner_day_start(std::int64_t now_ms, int tz_offset_minutes) {
  const std::int64_t shift = std::int64_t{tz_offset_minutes} * 60'000 - kDayBeginsMs;
  return floor_div(now_ms + shift, kDayMs) * kDayMs - shift;
}

Flashcards::Flashcards(Store& store, CardStore& cards, WallClock now, bool fuzz)
    : store_(store), cards_(cards), now_(or_system_clock(std::move(now))), fuzz_(fuzz) {}

Result<QbankAccess> Flashcards::owned_qbank(std::int64_t user_id, std::string_view slug) {
  VK_TRY_OR(access, store_.qbank_access(user_id, slug), store_failure);
  if (!access.value()) return not_found("There is no QBank with this name.");
  if (!access.value()->owned) return ApiError{.code = ErrorCode::qbank_not_owned};
  return *access.value();
}

Result<DeckSettings> Flashcards::deck_settings(std::int64_t user_id, std::int64_t qbank_id) {
  VK_TRY_OR(stored, cards_.settings(user_id, qbank_id), store_failure);
  return DeckSettings{.new_per_day = stored->new_per_day,
                      .reviews_per_day = stored->reviews_per_day,
                      .desired_retention = stored->desired_retention,
                      .parameters = stored_weights(stored->parameters_json)};
}

fsrs::Scheduler Flashcards::scheduler(const DeckSettings& settings) const {
  return fsrs::Scheduler(
      fsrs::Options{.weights = settings.parameters.value_or(fsrs::kDefaultWeights),
                    .desired_retention = settings.desired_retention,
                    .fuzz = fuzz_});
}

Result<CardPage> Flashcards::list(std::int64_t user_id, std::string_view slug,
                                  const CardQuery& query) {
  VK_TRY(access, owned_qbank(user_id, slug));
  CardFilter filter{.user_id = user_id,
                    .qbank_id = access->qbank_id,
                    .text = query.text,
                    .tag = query.tag,
                    .subject = query.subject,
                    .system = query.system,
                    .limit = query.limit,
                    .offset = query.offset};
  if (query.state == "suspended") {
    filter.suspended = true;
  } else if (query.state) {
    filter.state = state_number(*query.state);
  }
  if (query.due) {
    const std::int64_t today = learner_day_start(now_(), query.tz_offset_minutes);
    if (*query.due == "today") {
      filter.due_until = today + kDayMs;
    } else if (*query.due == "tomorrow") {
      filter.due_from = today + kDayMs;
      filter.due_until = today + 2 * kDayMs;
    } else {
      filter.due_until = today;
    }
  }
  VK_TRY_OR(page, cards_.cards(filter), store_failure);
  return std::move(page).value();
}

Result<std::vector<CardRecord>> Flashcards::create(std::int64_t user_id, std::string_view slug,
                                                   const NewCardInput& input) {
  VK_TRY(access, owned_qbank(user_id, slug));
  std::optional<std::int64_t> question_row;
  if (input.question_id) {
    VK_TRY_OR(row, cards_.question_row(access->qbank_id, *input.question_id), store_failure);
    if (!row.value()) {
      return validation_error("questionId", "This QBank has no question with this id.");
    }
    question_row = row.value();
  }
  const std::string tags = tags_json(input.tags);
  VK_TRY_OR(made,
            cards_.create_note(NewCardNote{.user_id = user_id,
                                           .qbank_id = access->qbank_id,
                                           .front = input.front,
                                           .back = input.back,
                                           .tags_json = tags,
                                           .question_row = question_row,
                                           .clozes = cloze_numbers(input.front),
                                           .now_ms = now_()}),
            store_failure);
  return std::move(made).value();
}

Result<CardRecord> Flashcards::card(std::int64_t user_id, std::int64_t card_id) {
  VK_TRY_OR(found, cards_.card(user_id, card_id), store_failure);
  if (!found.value() || found.value()->deleted) return no_card();
  return *found.value();
}

Result<std::vector<CardRecord>> Flashcards::change(std::int64_t user_id, std::int64_t card_id,
                                                   const CardEdit& edit) {
  VK_TRY_OR(found, cards_.card(user_id, card_id), store_failure);
  if (!found.value()) return no_card();
  const CardRecord& card = *found.value();
  // A deleted card takes only its note's restoring: the undo of a delete.
  const bool restores = edit.deleted == false && card.note_deleted;
  if (card.deleted && !restores) return no_card();
  NoteChange change{.front = edit.front,
                    .back = edit.back,
                    .suspended = edit.suspended,
                    .deleted = edit.deleted,
                    .now_ms = now_()};
  if (edit.deleted == false && !card.note_deleted) change.deleted.reset();
  if (edit.tags) change.tags_json = tags_json(*edit.tags);
  if (edit.front) change.clozes = cloze_numbers(*edit.front);
  VK_TRY_OR(after, cards_.change_note(user_id, card_id, change), store_failure);
  if (!after.value()) return no_card();
  return std::move(*after.value());
}

Status Flashcards::remove(std::int64_t user_id, std::int64_t card_id) {
  VK_TRY(found, card(user_id, card_id));
  VK_TRY_OR(after,
            cards_.change_note(user_id, found->id, NoteChange{.deleted = true, .now_ms = now_()}),
            store_failure);
  if (!after.value()) return no_card();
  return Done{};
}

Result<QueueView> Flashcards::queue(std::int64_t user_id, std::string_view slug,
                                    int tz_offset_minutes) {
  VK_TRY(access, owned_qbank(user_id, slug));
  VK_TRY(settings, deck_settings(user_id, access->qbank_id));
  const std::int64_t now = now_();
  const std::int64_t today = learner_day_start(now, tz_offset_minutes);
  VK_TRY_OR(day,
            cards_.deck_day(user_id, access->qbank_id, today, today + kDayMs, today + 2 * kDayMs),
            store_failure);
  QueueView view;
  view.fresh =
      std::min(day->fresh, std::max<std::int64_t>(0, settings->new_per_day - day->new_reviewed));
  view.review = std::min(day->review_today, std::max<std::int64_t>(0, settings->reviews_per_day -
                                                                          day->review_reviewed));
  view.learning = day->learning_today;
  // Tomorrow: what is due by its end and not left for today, and the new cards today's
  // limit leaves, each under its own limit.
  view.tomorrow =
      std::min(settings->reviews_per_day,
               std::max<std::int64_t>(0, day->due_by_tomorrow - view.review - view.learning)) +
      std::min(settings->new_per_day, day->fresh - view.fresh);

  VK_TRY_OR(due,
            cards_.due_cards(DueQuery{.user_id = user_id,
                                      .qbank_id = access->qbank_id,
                                      .learning_until = now + kLearnAheadMs,
                                      .reviews_until = today + kDayMs,
                                      .reviews = view.review,
                                      .fresh = view.fresh,
                                      .limit = static_cast<std::int64_t>(kQueueCards)}),
            store_failure);
  // Learning cards due now first (their steps are minutes), then reviews, then new cards;
  // a learning card due within the learn-ahead limit only when nothing else is due.
  std::vector<CardRecord> order;
  std::vector<CardRecord> ahead;
  for (CardRecord& card : due->learning) {
    (card.schedule.due_ms <= now ? order : ahead).push_back(std::move(card));
  }
  for (CardRecord& card : due->reviews) order.push_back(std::move(card));
  for (CardRecord& card : due->fresh) order.push_back(std::move(card));
  if (order.empty()) order = std::move(ahead);
  if (order.size() > kQueueCards) order.resize(kQueueCards);

  const fsrs::Scheduler schedule = scheduler(settings.value());
  for (CardRecord& card : order) {
    QueueCard entry{.card = std::move(card)};
    const auto next = schedule.preview(to_fsrs(entry.card.schedule), now, entry.card.id);
    for (std::size_t i = 0; i < next.size(); ++i) {
      entry.intervals_ms.at(i) = next.at(i).due_ms - now;
    }
    view.cards.push_back(std::move(entry));
  }
  return view;
}

Result<CardRecord> Flashcards::grade(std::int64_t user_id, std::int64_t card_id,
                                     const GradeInput& input) {
  VK_TRY(found, card(user_id, card_id));
  VK_TRY(settings, deck_settings(user_id, found->qbank_id));
  const fsrs::Scheduler schedule = scheduler(settings.value());
  const std::int64_t now = now_();
  auto decide = [&](const CardRecord& card) -> std::optional<ReviewRecord> {
    const fsrs::Card before = to_fsrs(card.schedule);
    const fsrs::Card after =
        schedule.next(before, now, static_cast<fsrs::Grade>(input.grade), card.id);
    return ReviewRecord{.card_id = card.id,
                        .review_id = input.review_id,
                        .grade = input.grade,
                        .reviewed_at = now,
                        .elapsed_days = fsrs::elapsed_days(before, now),
                        .before = card.schedule,
                        .after = from_fsrs(after)};
  };
  VK_TRY_OR(outcome, cards_.grade(user_id, card_id, input.review_id, decide), store_failure);
  if (outcome->kind == GradeOutcome::Kind::no_card) return no_card();
  return std::move(outcome->card);
}

Result<CardRecord> Flashcards::undo(std::int64_t user_id, std::int64_t card_id) {
  VK_TRY_OR(outcome, cards_.undo_last_review(user_id, card_id), store_failure);
  if (outcome.value() == UndoOutcome::no_card) return no_card();
  if (outcome.value() == UndoOutcome::nothing) return ApiError{.code = ErrorCode::nothing_to_undo};
  return card(user_id, card_id);
}

Result<DeckStats> Flashcards::stats(std::int64_t user_id, std::string_view slug,
                                    int tz_offset_minutes) {
  VK_TRY(access, owned_qbank(user_id, slug));
  const std::int64_t today = learner_day_start(now_(), tz_offset_minutes);
  const std::int64_t history_from = today - (kReviewHistoryDays - 1) * kDayMs;
  VK_TRY_OR(record,
            cards_.stats(user_id, access->qbank_id, today, kStatsDays, history_from,
                         kReviewHistoryDays, kMatureMs),
            store_failure);
  DeckStats stats;
  stats.next30 = record->due_days;
  if (!stats.next30.empty()) stats.next30.front() += record->due_before;
  stats.due_today = stats.next30.empty() ? record->due_before : stats.next30.front();
  stats.due_tomorrow = stats.next30.size() > 1 ? stats.next30[1] : 0;
  // A day is named by its local date, which its 04:00 start falls on.
  const std::int64_t local = std::int64_t{tz_offset_minutes} * 60'000;
  for (std::size_t i = 0; i < record->reviews_per_day.size(); ++i) {
    const std::int64_t start = history_from + static_cast<std::int64_t>(i) * kDayMs;
    stats.reviews_per_day.emplace_back(utc_timestamp(start + local).substr(0, 10),
                                       record->reviews_per_day[i]);
  }
  stats.retention_reviews = record->mature_reviews;
  if (record->mature_reviews > 0) {
    stats.true_retention =
        static_cast<double>(record->mature_recalled) / static_cast<double>(record->mature_reviews);
  }
  stats.states = record->states;
  stats.suspended = record->suspended;
  return stats;
}

Result<DeckSettings> Flashcards::settings(std::int64_t user_id, std::string_view slug) {
  VK_TRY(access, owned_qbank(user_id, slug));
  return settings_with_count(user_id, access->qbank_id);
}

Result<DeckSettings> Flashcards::settings_with_count(std::int64_t user_id, std::int64_t qbank_id) {
  VK_TRY(settings, deck_settings(user_id, qbank_id));
  VK_TRY_OR(count, cards_.review_count(user_id, qbank_id), store_failure);
  settings->review_count = count.value();
  return settings;
}

Result<DeckSettings> Flashcards::change_settings(std::int64_t user_id, std::string_view slug,
                                                 const DeckSettingsChange& change) {
  VK_TRY(access, owned_qbank(user_id, slug));
  VK_TRY(current, deck_settings(user_id, access->qbank_id));
  DeckSettings next = current.value();
  if (change.new_per_day) next.new_per_day = *change.new_per_day;
  if (change.reviews_per_day) next.reviews_per_day = *change.reviews_per_day;
  if (change.desired_retention) next.desired_retention = *change.desired_retention;
  if (change.parameters_given) next.parameters = change.parameters;
  std::optional<std::string> parameters;
  if (next.parameters) parameters = json(*next.parameters).dump();
  VK_TRY_OR(saved,
            cards_.save_settings(user_id, access->qbank_id,
                                 DeckSettingsRecord{.new_per_day = next.new_per_day,
                                                    .reviews_per_day = next.reviews_per_day,
                                                    .desired_retention = next.desired_retention,
                                                    .parameters_json = parameters},
                                 now_()),
            store_failure);
  return settings_with_count(user_id, access->qbank_id);
}

}  // namespace vk::service
