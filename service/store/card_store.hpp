#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.hpp"

namespace vk::service {

// A card's scheduling state as stored; what it means is the scheduler's.
struct CardSchedule {
  std::int64_t state = 0;  // 0 new, 1 learning, 2 review, 3 relearning
  std::int64_t due_ms = 0;
  double stability = 0;
  double difficulty = 0;
  std::int64_t scheduled_days = 0;
  std::int64_t learning_steps = 0;
  std::int64_t reps = 0;
  std::int64_t lapses = 0;
  std::optional<std::int64_t> last_review_ms = {};

  bool operator==(const CardSchedule&) const = default;
};

struct CardRecord {
  std::int64_t id = 0;
  std::int64_t note_id = 0;
  std::int64_t qbank_id = 0;
  std::optional<std::int64_t> cloze = {};
  std::string front = {};
  std::string back = {};
  std::string tags_json = "[]";
  std::optional<std::string> question_id = {};  // the bank's own id of the question
  std::optional<std::string> subject = {};
  std::optional<std::string> system = {};
  bool suspended = false;
  bool deleted = false;  // the card or its note
  bool note_deleted = false;
  CardSchedule schedule = {};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct NewCardNote {
  std::int64_t user_id = 0;
  std::int64_t qbank_id = 0;
  std::string_view front;
  std::string_view back;
  std::string_view tags_json;
  std::optional<std::int64_t> question_row = {};  // questions.id
  std::vector<std::int64_t> clozes = {};          // empty: one plain card
  std::int64_t now_ms = 0;
};

// What a change of a card writes; members left empty stay as they are.
struct NoteChange {
  std::optional<std::string> front = {};
  std::optional<std::string> back = {};
  std::optional<std::string> tags_json = {};
  // The note's cards after the change, by cloze number (empty: one plain card); given
  // when the front changed.
  std::optional<std::vector<std::int64_t>> clozes = {};
  std::optional<bool> suspended = {};  // of this card only
  std::optional<bool> deleted = {};    // of the whole note
  std::int64_t now_ms = 0;
};

// A filtered page of a deck's live cards, newest first. Every member set narrows it.
struct CardFilter {
  std::int64_t user_id = 0;
  std::int64_t qbank_id = 0;
  std::optional<std::string> text = {};  // in the front or the back, either case
  std::optional<std::string> tag = {};   // either case
  std::optional<std::string> subject = {};
  std::optional<std::string> system = {};
  std::optional<std::int64_t> state = {};  // of unsuspended cards
  bool suspended = false;                  // only suspended cards
  // Not new, not suspended, and due from (inclusive) and until (exclusive).
  std::optional<std::int64_t> due_from = {};
  std::optional<std::int64_t> due_until = {};
  std::int64_t limit = 100;
  std::int64_t offset = 0;
};

struct CardPage {
  std::vector<CardRecord> cards = {};
  std::int64_t total = 0;
};

// What a deck holds for today: the day's reviews so far (from the log), and its
// unsuspended cards by what they are waiting for.
struct DeckDay {
  std::int64_t new_reviewed = 0;     // reviews today of cards that were new
  std::int64_t review_reviewed = 0;  // reviews today of cards in review
  std::int64_t fresh = 0;            // new cards
  std::int64_t learning_today = 0;   // learning or relearning, due before the day ends
  std::int64_t review_today = 0;     // in review, due before the day ends
  std::int64_t due_by_tomorrow = 0;  // not new, due before tomorrow ends
};

// Which cards the queue may take: at most `limit` of each kind, in the order they are
// shown.
struct DueQuery {
  std::int64_t user_id = 0;
  std::int64_t qbank_id = 0;
  std::int64_t learning_until = 0;  // learning and relearning cards due by then
  std::int64_t reviews_until = 0;   // review cards due before then
  std::int64_t reviews = 0;
  std::int64_t fresh = 0;
  std::int64_t limit = 0;
};

struct DueCards {
  std::vector<CardRecord> learning = {};
  std::vector<CardRecord> reviews = {};
  std::vector<CardRecord> fresh = {};
};

struct DeckSettingsRecord {
  std::int64_t new_per_day = 20;
  std::int64_t reviews_per_day = 200;
  double desired_retention = 0.9;
  std::optional<std::string> parameters_json = {};  // null: the defaults
};

struct ReviewRecord {
  std::int64_t card_id = 0;
  std::string review_id = {};
  std::int64_t grade = 0;
  std::int64_t reviewed_at = 0;
  std::int64_t elapsed_days = 0;
  CardSchedule before = {};
  CardSchedule after = {};
};

// The schedule a grade gives the card as it stands, decided inside the grading
// transaction; nothing refuses it.
using DecideGrade = std::function<std::optional<ReviewRecord>(const CardRecord&)>;

struct GradeOutcome {
  enum class Kind { graded, repeated, no_card };
  Kind kind = Kind::no_card;
  CardRecord card = {};  // graded: as written; repeated: as the first review left it
};

enum class UndoOutcome { undone, nothing, no_card };

struct DeckStatsRecord {
  std::vector<std::int64_t> due_days = {};  // due per day from `from`, not new, unsuspended
  std::int64_t due_before = 0;              // due before `from` (overdue)
  std::vector<std::int64_t> reviews_per_day = {};
  std::int64_t mature_reviews = 0;
  std::int64_t mature_recalled = 0;
  std::array<std::int64_t, 4> states{};  // unsuspended cards by state
  std::int64_t suspended = 0;
};

// The flashcards of every account: notes, cards, the review log and deck settings. Plain
// operations over the same database as Store; the rules are the caller's.
class CardStore {
 public:
  explicit CardStore(Database& database) : database_(database) {}

  // The question row of a bank's question by the bank's own id; nothing when unknown.
  StoreResult<std::optional<std::int64_t>> question_row(std::int64_t qbank_id,
                                                        std::string_view external_id);
  StoreResult<std::vector<CardRecord>> create_note(const NewCardNote& note);
  // Deleted cards too (the caller decides what they may do); nothing when the account
  // has no such card.
  StoreResult<std::optional<CardRecord>> card(std::int64_t user_id, std::int64_t card_id);
  // The note's live cards after the change; nothing when the account has no such card.
  StoreResult<std::optional<std::vector<CardRecord>>> change_note(std::int64_t user_id,
                                                                  std::int64_t card_id,
                                                                  const NoteChange& change);
  StoreResult<CardPage> cards(const CardFilter& filter);

  StoreResult<DeckDay> deck_day(std::int64_t user_id, std::int64_t qbank_id, std::int64_t day_start,
                                std::int64_t day_end, std::int64_t tomorrow_end);
  StoreResult<DueCards> due_cards(const DueQuery& query);

  // In one transaction, with the account's other grades waiting: a review id the account
  // has used already answers what that review left; otherwise `decide` gives the review
  // and the card takes its state.
  StoreResult<GradeOutcome> grade(std::int64_t user_id, std::int64_t card_id,
                                  std::string_view review_id, const DecideGrade& decide);
  // Puts back the state before the card's last review and removes that review.
  StoreResult<UndoOutcome> undo_last_review(std::int64_t user_id, std::int64_t card_id);

  StoreResult<DeckStatsRecord> stats(std::int64_t user_id, std::int64_t qbank_id, std::int64_t from,
                                     std::int64_t days, std::int64_t reviews_from,
                                     std::int64_t review_days, std::int64_t mature_ms);

  StoreResult<DeckSettingsRecord> settings(std::int64_t user_id, std::int64_t qbank_id);
  // The deck's reviews in the log: a scan of its log, so not for the queue's path.
  StoreResult<std::int64_t> review_count(std::int64_t user_id, std::int64_t qbank_id);
  StoreStatus save_settings(std::int64_t user_id, std::int64_t qbank_id,
                            const DeckSettingsRecord& settings, std::int64_t now_ms);

 private:
  Database& database_;
};

}  // namespace vk::service
