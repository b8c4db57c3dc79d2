/*
 * Serves a learner's study of an owned QBank: tests are drawn, answered, timed, suspended, ended
 * and gone through again, alongside counts and performance summaries. Every change to a test goes
 * through change(), which runs an act inside the store's change_test callback under the test's row
 * lock, reads the clock there, first ends a timed test whose time has run out, and aborts the
 * write when nothing changed. Reads go through read_settling, which ends such a test the same way,
 * and bank-wide reads first call settle_bank so that run-out tests are written as ended. view and
 * item_view decide what is shown: answer keys and scores stay hidden until the test ends, except
 * in tutor mode.
 */
#include "study.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "qbank_format.hpp"
#include "rate_limit.hpp"
#include "store_failure.hpp"

namespace vk::service {

namespace {

using nlohmann::json;

// Time used up to `now`: the stored used_ms plus the open interval since running_since, which
// counts as zero if the clock reads earlier than it. Example: used_ms 30000, running_since 1000,
// now 6000 gives 35000; with no running_since it is just 30000.
std::int64_t used_now(const TestRecord& test, std::int64_t now) {
  if (!test.running_since) return test.used_ms;
  return test.used_ms + std::max<std::int64_t>(0, now - *test.running_since);
}

// Only a running timed test with a limit can run out; a suspended, ended or untimed test, or one
// without a limit, never does here.
bool ran_out(const TestRecord& test, std::int64_t now) {
  return test.mode == TestMode::timed && test.state == TestState::running && test.time_limit_ms &&
         used_now(test, now) >= *test.time_limit_ms;
}

// The answer key of one item shows once the test has ended, and in tutor mode as soon as that item
// has a choice.
bool key_visible(const TestRecord& test, const TestItemRecord& item) {
  return test.state == TestState::ended ||
         (test.mode == TestMode::tutor && item.choice.has_value());
}

// Scores show throughout in tutor mode and otherwise only after the test has ended.
bool score_visible(TestMode mode, TestState state) {
  return mode == TestMode::tutor || state == TestState::ended;
}

// The time an item may hold: never less than before, and with the test's other items never
// more than the test's own clock has run.
std::int64_t bounded_item_time(const TestRecord& test, std::int64_t n, std::int64_t reported_ms,
                               std::int64_t now) {
  // The test's clock: for a timed test with a limit, its used time capped at the limit; otherwise
  // the wall time from creation to its end, or to now while it runs, never negative. Example:
  // limit 90000, used 40000, other items 30000, stored 5000, reported 20000: room is 10000, so the
  // item gets max(5000, min(20000, 10000)) = 10000.
  const std::int64_t clock =
      test.mode == TestMode::timed && test.time_limit_ms
          ? std::min(*test.time_limit_ms, used_now(test, now))
          : std::max<std::int64_t>(0, test.ended_at.value_or(now) - test.created_at);
  std::int64_t others = 0;
  for (const TestItemRecord& item : test.items) {
    if (item.position != n) others += item.time_ms;
  }
  // The item's stored time is the floor of the result; callers check that n lies between 1 and the
  // item count first, since at() throws otherwise.
  const std::int64_t before = test.items.at(static_cast<std::size_t>(n - 1)).time_ms;
  // The floor wins over the room left, so an item's time never goes down even when the clock
  // leaves less than it already holds.
  return std::max(before, std::min(reported_ms, std::max<std::int64_t>(0, clock - others)));
}

// A change refused because the test has ended; a timed block's own words when its time ran
// out, since the learner may not have seen the clock reach zero.
ApiError ended_refusal(const TestRecord& test) {
  // change() sets used_ms to the limit when it ends a run-out test, so a test ended that way takes
  // this branch; one ended with time left gets the plain code.
  if (test.mode == TestMode::timed && test.time_limit_ms && test.used_ms >= *test.time_limit_ms) {
    return ApiError{.code = ErrorCode::test_ended,
                    .message =
                        "Time is up: the block ended before this choice reached us, so it "
                        "was not counted."};
  }
  return ApiError{.code = ErrorCode::test_ended};
}

std::vector<HighlightRange> stored_highlights(const std::string& text) {
  std::vector<HighlightRange> ranges;
  // Parsed without exceptions: text that is not a JSON array yields no ranges, and entries other
  // than a pair of integers are skipped, so a bad stored value does not fail the read.
  json pairs = json::parse(text, nullptr, false);
  if (!pairs.is_array()) return ranges;
  for (const json& pair : pairs) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_number_integer() &&
        pair[1].is_number_integer()) {
      ranges.push_back(
          HighlightRange{.start = pair[0].get<std::int64_t>(), .end = pair[1].get<std::int64_t>()});
    }
  }
  return ranges;
}

ApiError no_test() { return not_found("There is no test with this id."); }
ApiError no_item() { return not_found("This test has no question with this number."); }

}  // namespace

Study::Study(Store& store, WallClock now, TestLimit limit, std::int64_t time_per_question_ms)
    : store_(store),
      articles_(store.database()),
      now_(or_system_clock(std::move(now))),
      limit_(limit),
      time_per_question_ms_(time_per_question_ms) {}

// The store gives no row for an unknown slug, answered with not-found, and a row with owned false,
// answered with qbank_not_owned.
Result<QbankAccess> Study::owned_qbank(std::int64_t user_id, std::string_view slug) {
  VK_TRY_OR(access, store_.qbank_access(user_id, slug), store_failure);
  if (!access.value()) return not_found("There is no QBank with this name.");
  if (!access.value()->owned) return ApiError{.code = ErrorCode::qbank_not_owned};
  return *access.value();
}

Result<SharedImage> Study::image(std::int64_t user_id, std::string_view slug,
                                 std::string_view name) {
  // Ownership is checked before anything about the image is looked up, so a user without the bank
  // learns nothing about its images.
  VK_TRY(access, owned_qbank(user_id, slug));
  const std::int64_t qbank_id = access->qbank_id;
  // Only the image's version is read first; the cache is asked with it, and only on a miss are the
  // bytes loaded and handed to images_.keep, whose returned bytes are served.
  VK_TRY_OR(version, store_.qbank_image_version(qbank_id, name), store_failure);
  if (!version.value()) return not_found("This QBank has no image by this name.");
  if (auto bytes = images_.find(qbank_id, name, *version.value())) {
    return SharedImage{.media_type = version.value()->media_type, .bytes = std::move(bytes)};
  }
  VK_TRY_OR(image, store_.qbank_image(qbank_id, name), store_failure);
  if (!image.value()) return not_found("This QBank has no image by this name.");
  std::string media_type = image.value()->media_type;
  return SharedImage{.media_type = std::move(media_type),
                     .bytes = images_.keep(qbank_id, name, std::move(*image.value()))};
}

// Ends, through read_settling, each running timed test of this bank whose time has run out, and
// returns the least time left among those still running, or nothing when none is. Example: tests
// with 30000 and 12000 ms left give 12000, which creation_refusal turns into a Retry-After of 12
// seconds.
Result<std::optional<std::int64_t>> Study::settle_bank(std::int64_t user_id,
                                                       std::int64_t qbank_id) {
  VK_TRY_OR(running, store_.running_timed_tests(user_id, qbank_id), store_failure);
  std::optional<std::int64_t> next_run_out;
  for (std::int64_t test_id : running.value()) {
    VK_TRY(settled, read_settling(user_id, test_id));
    // A test read_settling has just ended, or one with no limit, has no run-out time to offer.
    if (settled->state != TestState::running || !settled->time_limit_ms) continue;
    const std::int64_t left = *settled->time_limit_ms - used_now(settled.value(), now_());
    next_run_out = std::min(left, next_run_out.value_or(left));
  }
  return next_run_out;
}

std::optional<ApiError> Study::creation_refusal(const TestCreationLoad& load, std::int64_t now,
                                                std::optional<std::int64_t> next_run_out_ms) const {
  // The open-test limit is checked before the creation rate, so a learner at both limits hears
  // about open tests.
  if (load.open >= limit_.open_per_qbank) {
    // Nothing but the learner ends an untimed test; a running timed one ends by itself.
    constexpr std::int64_t kNoRunOutMs = 60'000;
    // Retry-After is the time until the next running timed test runs out, or 60 s when none will,
    // and at least 1 ms so never 0 s; 12500 ms left gives 13 seconds.
    return ApiError{.code = ErrorCode::too_many_open_tests,
                    .message = "You have " + std::to_string(load.open) +
                               " tests in this QBank that haven’t ended. End one before you create "
                               "another.",
                    .details = {{"openTests", load.open}, {"limit", limit_.open_per_qbank}},
                    .retry_after_seconds = retry_after_seconds(
                        std::max<std::int64_t>(1, next_run_out_ms.value_or(kNoRunOutMs)))};
  }
  if (static_cast<std::int64_t>(load.recent_ms.size()) >= limit_.per_window) {
    // The oldest of the window's creations leaves it first.
    const std::int64_t wait =
        std::max<std::int64_t>(1, load.recent_ms.back() + limit_.window_ms - now);
    const int seconds = retry_after_seconds(wait);
    // The message gives the window through wait_text, so a 600000 ms window reads as 10 minutes.
    return ApiError{.code = ErrorCode::rate_limited,
                    .message = "You’ve created " + std::to_string(limit_.per_window) +
                               " tests in the last " +
                               wait_text(retry_after_seconds(limit_.window_ms)) +
                               ". Try again in " + wait_text(seconds) + ".",
                    .retry_after_seconds = seconds};
  }
  return std::nullopt;
}

// Loads the test and, when its time has run out, ends it through change() with an act that alters
// nothing, so the ended state is written under the lock and returned rather than only computed for
// this read.
Result<TestRecord> Study::read_settling(std::int64_t user_id, std::int64_t test_id) {
  VK_TRY_OR(test, store_.load_test(test_id, user_id), store_failure);
  if (!test.value()) return no_test();
  // A test that has not run out is returned as loaded, without a write.
  if (!ran_out(*test.value(), now_())) return std::move(*test.value());
  auto ended =
      change(user_id, test_id, [](const TestRecord&, TestChange&) { return std::nullopt; });
  if (!ended) return std::move(ended).take_error();
  return std::move(ended->test);
}

Result<Study::Changed> Study::change(std::int64_t user_id, std::int64_t test_id, const Act& act) {
  // Both are set inside the store's callback and read after change_test returns.
  std::optional<ApiError> refusal;
  std::int64_t now = 0;
  auto changed = store_.change_test(test_id, user_id, [&](const TestRecord& before) {
    // The clock is read here, under the test's row lock, and nowhere else for this change:
    // changes of one test then read it in the order they are written. Read before the
    // lock, a resume could start its interval earlier than the suspend written before it
    // ended the last one, and the time between would be charged twice.
    now = now_();
    TestChange change{.now_ms = now};
    TestRecord test = before;
    // ended_at is when the limit was reached: running_since 100000, used_ms 50000 and limit 90000
    // give 140000, however late this change comes.
    if (ran_out(before, now)) {
      // Ended at the moment the time ran out, not when someone next looked.
      const std::int64_t limit = *before.time_limit_ms;
      change.clock = true;
      change.state = TestState::ended;
      change.used_ms = limit;
      change.running_since = std::nullopt;
      change.ended_at = *before.running_since + (limit - before.used_ms);
      // The local copy is ended too, so the act below judges the settled test and refuses answers
      // to it.
      test.state = change.state;
      test.used_ms = limit;
      test.running_since = std::nullopt;
      test.ended_at = change.ended_at;
    }
    refusal = act(test, change);
    // A refusal discards the act's item edits but not the clock fields, so a run-out ending found
    // on the way is still written.
    if (refusal) {
      change.answer.reset();
      change.mark.reset();
      change.time.reset();
      change.highlights.reset();
    }
    // With no clock change and no item edit there is nothing to write, and the store is told to
    // abort.
    change.abort =
        !change.clock && !change.answer && !change.mark && !change.time && !change.highlights;
    return change;
  });
  if (!changed) return store_failure(changed.error());
  if (!changed.value()) return no_test();
  // The refusal is returned only after a successful store call, so an ending written alongside it
  // stands.
  if (refusal) return std::move(*refusal);
  // at_ms is the time read under the lock, so views built from it match the written clock.
  return Changed{.test = std::move(*changed.value()), .at_ms = now};
}

// Builds the summary of a whole test: a clock only for timed tests with a limit, each item's
// correctness only where its key is visible, and a score counted over all items but attached only
// where scores are visible. The record is moved into the view last, after the items have been read
// from it.
TestView Study::view(TestRecord test, std::int64_t now) const {
  TestView out;
  if (test.mode == TestMode::timed && test.time_limit_ms) {
    out.clock = ClockView{.limit_ms = *test.time_limit_ms,
                          .used_ms = std::min(*test.time_limit_ms, used_now(test, now)),
                          .running = test.state == TestState::running};
  }
  ScoreView score{.total = static_cast<std::int64_t>(test.items.size())};
  for (const TestItemRecord& item : test.items) {
    ItemSummary summary{
        .n = item.position, .choice = item.choice, .marked = item.marked, .time_ms = item.time_ms};
    if (key_visible(test, item)) summary.correct = item.choice.has_value() && item.correct;
    if (item.choice) {
      ++score.answered;
      if (item.correct) ++score.correct;
    }
    out.items.push_back(std::move(summary));
  }
  if (score_visible(test.mode, test.state)) out.score = score;
  out.test = std::move(test);
  return out;
}

Result<ItemView> Study::item_view(const TestRecord& test, std::int64_t n) {
  // n is 1-based; anything outside 1 to the item count is not-found.
  if (n < 1 || n > static_cast<std::int64_t>(test.items.size())) return no_item();
  const TestItemRecord& item = test.items.at(static_cast<std::size_t>(n - 1));
  VK_TRY_OR(question, store_.load_question(item.question_id), store_failure);
  ItemView out{.n = n,
               .question_id = question->external_id,
               .stem = question->stem,
               .options = question->options,
               .images_json = question->images_json,
               .choice = item.choice,
               .marked = item.marked,
               .time_ms = item.time_ms,
               .highlights = stored_highlights(item.highlights_json)};
  // Until the key is visible the view carries neither the answer nor the question's articles.
  if (!key_visible(test, item)) return out;
  out.articles = question->articles;
  AnswerKey key{.correct = item.choice.has_value() && item.correct,
                .correct_choice = question->answer,
                .explanation = question->explanation,
                .objective = question->objective};
  // Answer shares: each option's recorded choices over all recorded choices, 0 for every option
  // when none are recorded. Example: counts 3, 1, 0 and 0 give 0.75, 0.25, 0 and 0.
  for (std::int64_t count : question->choices) key.answers += count;
  for (std::size_t i = 0; i < key.shares.size(); ++i) {
    key.shares.at(i) = key.answers == 0 ? 0.0
                                        : static_cast<double>(question->choices.at(i)) /
                                              static_cast<double>(key.answers);
  }
  // The peer median is asked for with the question and the test owner's id.
  VK_TRY_OR(median, store_.peer_median_time(item.question_id, test.user_id), store_failure);
  key.peer_median_time_ms = median.value();
  out.answer = std::move(key);
  return out;
}

// Peer median times are added only to ended tests, one store call per item, over as many items as
// both lists share.
Status Study::add_peer_times(TestView& view) {
  if (view.test.state != TestState::ended) return Done{};
  for (std::size_t i = 0; i < view.items.size() && i < view.test.items.size(); ++i) {
    VK_TRY_OR(median, store_.peer_median_time(view.test.items.at(i).question_id, view.test.user_id),
              store_failure);
    view.items.at(i).peer_median_time_ms = median.value();
  }
  return Done{};
}

// Every subject and system of the fixed category lists starts at zero, so each appears even
// without questions; a row whose code matches no category adds only to the total and to pairs.
// Pairs keep rows with questions, sorted by subject then system.
Result<StudyCounts> Study::counts(std::int64_t user_id, std::string_view slug) {
  VK_TRY(access, owned_qbank(user_id, slug));
  // Called so that run-out tests are written as ended before the counts are read.
  VK_TRY(settled, settle_bank(user_id, access->qbank_id));
  VK_TRY_OR(rows, store_.study_counts(user_id, access->qbank_id), store_failure);

  StudyCounts out{.sample = access->sample};
  auto groups = [](std::span<const QbankCategory> list) {
    std::vector<GroupCounts> all;
    for (const QbankCategory& category : list) {
      all.push_back(
          GroupCounts{.code = std::string(category.code), .name = std::string(category.name)});
    }
    return all;
  };
  out.subjects = groups(qbank_subjects());
  out.systems = groups(qbank_systems());
  auto add = [](GroupCounts& group, const StudyCountRow& row) {
    group.total += row.total;
    group.unused += row.unused;
    group.incorrect += row.incorrect;
    group.marked += row.marked;
  };
  for (const StudyCountRow& row : rows.value()) {
    if (row.total > 0) out.pairs.push_back(row);
    add(out.total, row);
    for (GroupCounts& group : out.subjects) {
      if (group.code == row.subject) add(group, row);
    }
    for (GroupCounts& group : out.systems) {
      if (group.code == row.system) add(group, row);
    }
  }
  std::ranges::sort(out.pairs, [](const StudyCountRow& a, const StudyCountRow& b) {
    return std::tie(a.subject, a.system) < std::tie(b.subject, b.system);
  });
  return out;
}

Result<TestView> Study::create_test(std::int64_t user_id, std::string_view slug,
                                    const TestRequest& request) {
  VK_TRY(access, owned_qbank(user_id, slug));
  VK_TRY(settled, settle_bank(user_id, access->qbank_id));
  // Counted first, so that a refused creation costs no draw, and again as the test is
  // written, so that creations made at once count each other.
  const std::int64_t now = now_();
  // since is the first moment inside the window: with window_ms 600000 and now 1000000 it is
  // 400001, so a creation at exactly 400000 no longer counts.
  const std::int64_t since = now - limit_.window_ms + 1;
  VK_TRY_OR(load, store_.test_creation_load(user_id, access->qbank_id, since, limit_.per_window),
            store_failure);
  // settled is the next run-out time from settle_bank, used for the open-test Retry-After.
  if (auto refusal = creation_refusal(load.value(), now, settled.value())) return *refusal;
  // An empty article means no article filter; a named one must exist in this bank.
  if (!request.article.empty()) {
    VK_TRY_OR(known, articles_.exists(access->qbank_id, request.article), store_failure);
    if (!known.value()) {
      return validation_error("article", "This QBank has no article with this id.");
    }
  }
  // The subject and system filters are serialised once and passed unchanged to both the draw and
  // the stored test.
  const std::string subjects = json(request.subjects).dump();
  const std::string systems = json(request.systems).dump();
  auto drawn = store_.draw_questions(QuestionDraw{.user_id = user_id,
                                                  .qbank_id = access->qbank_id,
                                                  .pool = request.pool,
                                                  .subjects_json = subjects,
                                                  .systems_json = systems,
                                                  .count = request.count,
                                                  .article = request.article});
  if (!drawn) return store_failure(drawn.error());
  // An empty draw is refused as a validation error on pool rather than creating an empty test.
  if (drawn->empty()) {
    return validation_error("pool", "No questions match this pool, subjects and systems.");
  }
  std::optional<std::int64_t> limit;
  // The limit scales with the number of questions drawn, not requested: 40 drawn at 90000 ms each
  // give 3600000 ms.
  if (request.mode == TestMode::timed) {
    limit = time_per_question_ms_ * static_cast<std::int64_t>(drawn->size());
  }
  std::optional<ApiError> refusal;
  auto created = store_.create_test(NewTest{.user_id = user_id,
                                            .qbank_id = access->qbank_id,
                                            .mode = request.mode,
                                            .pool = request.pool,
                                            .subjects_json = subjects,
                                            .systems_json = systems,
                                            .time_limit_ms = limit,
                                            .now_ms = now,
                                            .question_ids = drawn.value(),
                                            .recent_since_ms = since,
                                            .recent_max = limit_.per_window},
                                    [&](const TestCreationLoad& now_load) {
                                      // The store's second count, taken while writing, is judged
                                      // with the same now and run-out time as the first; returning
                                      // false stops the creation.
                                      refusal = creation_refusal(now_load, now, settled.value());
                                      return !refusal;
                                    });
  if (!created) return store_failure(created.error());
  // An empty result means the callback refused, so refusal is set.
  if (!created.value()) return std::move(*refusal);
  // The new test is read back through test(), so the reply has the same shape as any later read.
  return test(user_id, *created.value());
}

Result<std::vector<TestListEntry>> Study::list_tests(std::int64_t user_id, std::string_view slug) {
  VK_TRY(access, owned_qbank(user_id, slug));
  VK_TRY(settled, settle_bank(user_id, access->qbank_id));
  VK_TRY_OR(tests, store_.list_tests(user_id, access->qbank_id), store_failure);
  std::vector<TestListEntry> out;
  for (const TestSummaryRecord& test : tests.value()) {
    TestListEntry entry{.test = test};
    if (score_visible(entry.test.mode, entry.test.state)) {
      entry.score = ScoreView{.correct = entry.test.correct,
                              .answered = entry.test.answered,
                              .total = entry.test.item_count};
    }
    out.push_back(entry);
  }
  return out;
}

Result<PerformanceView> Study::performance(std::int64_t user_id, std::string_view slug) {
  VK_TRY(access, owned_qbank(user_id, slug));
  VK_TRY(settled, settle_bank(user_id, access->qbank_id));
  VK_TRY_OR(record, store_.performance(user_id, access->qbank_id), store_failure);

  PerformanceView out{.used = record->used, .total = record->total};
  // Average time is integer division over timed answers: 125000 ms over 3 gives 41666; with none
  // it keeps its default.
  if (record->timed_answers > 0) out.average_time_ms = record->time_ms / record->timed_answers;
  // Sums of the database's per-question shares, grouped here by subject and by system.
  struct Sum {
    std::int64_t answered = 0;
    std::int64_t correct = 0;
    std::int64_t questions = 0;
    double shares = 0;
  };
  auto add = [](Sum& sum, const PerformanceRow& row) {
    sum.answered += row.answered;
    sum.correct += row.correct;
    sum.questions += row.questions;
    sum.shares += row.share_sum;
  };
  // average is the mean of the per-question shares over the group's questions, unset when it has
  // none. Example: shares summing to 1.5 over 3 questions give 0.5.
  auto group = [](std::string_view code, std::string_view name, const Sum& sum) {
    return PerformanceGroup{
        .code = std::string(code),
        .name = std::string(name),
        .answered = sum.answered,
        .correct = sum.correct,
        .average = sum.questions > 0
                       ? std::optional<double>(sum.shares / static_cast<double>(sum.questions))
                       : std::nullopt};
  };
  Sum overall;
  for (const PerformanceRow& row : record->groups) add(overall, row);
  // overall sums every row, including rows whose code matches no category.
  out.overall = group("", "", overall);
  for (const QbankCategory& subject : qbank_subjects()) {
    Sum sum;
    for (const PerformanceRow& row : record->groups) {
      if (row.subject == subject.code) add(sum, row);
    }
    // A subject or system with no answered questions is left out of the result.
    if (sum.answered > 0) out.subjects.push_back(group(subject.code, subject.name, sum));
  }
  for (const QbankCategory& system : qbank_systems()) {
    Sum sum;
    for (const PerformanceRow& row : record->groups) {
      if (row.system == system.code) add(sum, row);
    }
    if (sum.answered > 0) out.systems.push_back(group(system.code, system.name, sum));
  }
  out.tests = std::move(record->ended_tests);
  return out;
}

// Settles the test first so a run-out one is shown ended, then adds peer times, which only ended
// tests receive.
Result<TestView> Study::test(std::int64_t user_id, std::int64_t test_id) {
  VK_TRY(test, read_settling(user_id, test_id));
  TestView out = view(std::move(test).value(), now_());
  VK_TRY(peers, add_peer_times(out));
  return out;
}

Result<ItemView> Study::item(std::int64_t user_id, std::int64_t test_id, std::int64_t n) {
  VK_TRY(test, read_settling(user_id, test_id));
  // Reading an item also ends a run-out test first, so its key shows on this very read.
  return item_view(test.value(), n);
}

Result<ItemView> Study::answer(std::int64_t user_id, std::int64_t test_id, std::int64_t n,
                               std::string_view choice, std::optional<std::int64_t> time_ms) {
  // Inside the lock an item time, if sent, is bounded and recorded first, then the choice is
  // checked. A retry with the same choice returns before the state checks, so it succeeds even
  // once the test is suspended or ended, and its time update is still written.
  auto test = change(user_id, test_id, [&](const TestRecord& now, TestChange& change) {
    if (n < 1 || n > static_cast<std::int64_t>(now.items.size())) {
      return std::optional<ApiError>(no_item());
    }
    const TestItemRecord& item = now.items.at(static_cast<std::size_t>(n - 1));
    if (time_ms) {
      const std::int64_t spent = bounded_item_time(now, n, *time_ms, change.now_ms);
      if (spent != item.time_ms) change.time = std::make_pair(n, spent);
    }
    // A retried request finds its own answer and gets the same item back.
    if (item.choice && *item.choice == choice) return std::optional<ApiError>();
    // An answered item may get a different choice only in timed mode; elsewhere the first choice
    // stands.
    if (item.choice && now.mode != TestMode::timed) {
      return std::optional<ApiError>(ApiError{.code = ErrorCode::already_answered});
    }
    if (now.state == TestState::suspended) {
      return std::optional<ApiError>(ApiError{.code = ErrorCode::test_suspended});
    }
    // Refusals drop the time update along with the answer, as change() resets both.
    if (now.state == TestState::ended) return std::optional<ApiError>(ended_refusal(now));
    change.answer = std::make_pair(n, std::string(choice));
    // replace_answer tells the store an earlier choice is being overwritten.
    change.replace_answer = item.choice.has_value();
    return std::optional<ApiError>();
  });
  if (!test) return std::move(test).take_error();
  // The item view is built from the record as written, so a test that ran out during this change
  // shows its key.
  return item_view(test->test, n);
}

Result<std::int64_t> Study::spend(std::int64_t user_id, std::int64_t test_id, std::int64_t n,
                                  std::int64_t time_ms) {
  // No state check: time can still be recorded on a suspended or ended test, within
  // bounded_item_time's limits.
  auto test = change(user_id, test_id, [&](const TestRecord& now, TestChange& change) {
    if (n < 1 || n > static_cast<std::int64_t>(now.items.size())) {
      return std::optional<ApiError>(no_item());
    }
    const std::int64_t spent = bounded_item_time(now, n, time_ms, change.now_ms);
    if (spent != now.items.at(static_cast<std::size_t>(n - 1)).time_ms) {
      change.time = std::make_pair(n, spent);
    }
    return std::optional<ApiError>();
  });
  if (!test) return std::move(test).take_error();
  // The stored time after the change, which is the bounded value whether or not a write was
  // needed.
  return test->test.items.at(static_cast<std::size_t>(n - 1)).time_ms;
}

Result<bool> Study::mark(std::int64_t user_id, std::int64_t test_id, std::int64_t n, bool marked) {
  // Marking has no state check and sets the flag even when it already holds that value.
  auto test = change(user_id, test_id, [&](const TestRecord& now, TestChange& change) {
    if (n < 1 || n > static_cast<std::int64_t>(now.items.size())) {
      return std::optional<ApiError>(no_item());
    }
    change.mark = std::make_pair(n, marked);
    return std::optional<ApiError>();
  });
  if (!test) return std::move(test).take_error();
  return test->test.items.at(static_cast<std::size_t>(n - 1)).marked;
}

Result<std::vector<HighlightRange>> Study::highlight(std::int64_t user_id, std::int64_t test_id,
                                                     std::int64_t n,
                                                     const std::vector<HighlightRange>& ranges) {
  // The ranges are serialised as an array of [start, end] pairs before the lock is taken.
  json pairs = json::array();
  for (const HighlightRange& range : ranges) pairs.push_back({range.start, range.end});
  const std::string stored = pairs.dump();
  auto test = change(user_id, test_id, [&](const TestRecord& now, TestChange& change) {
    if (n < 1 || n > static_cast<std::int64_t>(now.items.size())) {
      return std::optional<ApiError>(no_item());
    }
    change.highlights = std::make_pair(n, stored);
    return std::optional<ApiError>();
  });
  if (!test) return std::move(test).take_error();
  // The reply is parsed back from the stored record, so it shows what was saved.
  return stored_highlights(test->test.items.at(static_cast<std::size_t>(n - 1)).highlights_json);
}

Result<TestView> Study::suspend(std::int64_t user_id, std::int64_t test_id) {
  // Suspending a suspended test changes nothing and is no error; only a running one freezes its
  // used time and stops its clock.
  auto test = change(user_id, test_id, [&](const TestRecord& now, TestChange& change) {
    if (now.state == TestState::ended) {
      return std::optional<ApiError>(ApiError{.code = ErrorCode::test_ended});
    }
    if (now.state == TestState::running) {
      change.clock = true;
      change.state = TestState::suspended;
      // Folds the open interval into used_ms; when running_since is unset, as resume leaves it for
      // untimed tests, used_ms is unchanged.
      change.used_ms = used_now(now, change.now_ms);
      change.running_since = std::nullopt;
      change.ended_at = std::nullopt;
    }
    return std::optional<ApiError>();
  });
  if (!test) return std::move(test).take_error();
  return view(std::move(test->test), test->at_ms);
}

Result<TestView> Study::resume(std::int64_t user_id, std::int64_t test_id) {
  auto test = change(user_id, test_id, [&](const TestRecord& now, TestChange& change) {
    if (now.state == TestState::ended) {
      return std::optional<ApiError>(ApiError{.code = ErrorCode::test_ended});
    }
    if (now.state == TestState::suspended) {
      change.clock = true;
      change.state = TestState::running;
      change.used_ms = now.used_ms;
      // Only timed tests restart a running interval, so untimed tests add nothing to used_ms while
      // resumed.
      change.running_since =
          now.mode == TestMode::timed ? std::optional<std::int64_t>(change.now_ms) : std::nullopt;
      change.ended_at = std::nullopt;
    }
    return std::optional<ApiError>();
  });
  if (!test) return std::move(test).take_error();
  return view(std::move(test->test), test->at_ms);
}

Result<TestView> Study::end(std::int64_t user_id, std::int64_t test_id) {
  // Ending twice is harmless: an ended test is returned unchanged; otherwise its used time is
  // frozen and ended_at set to the time read under the lock.
  auto test = change(user_id, test_id, [&](const TestRecord& now, TestChange& change) {
    if (now.state != TestState::ended) {
      change.clock = true;
      change.state = TestState::ended;
      change.used_ms = used_now(now, change.now_ms);
      change.running_since = std::nullopt;
      change.ended_at = change.now_ms;
    }
    return std::optional<ApiError>();
  });
  if (!test) return std::move(test).take_error();
  return view(std::move(test->test), test->at_ms);
}

Result<ReviewView> Study::review(std::int64_t user_id, std::int64_t test_id) {
  VK_TRY(test, read_settling(user_id, test_id));
  // Only an ended test can be gone through item by item; a run-out timed test qualifies because
  // read_settling has just ended it.
  if (test->state != TestState::ended) return ApiError{.code = ErrorCode::test_not_ended};
  ReviewView out;
  for (std::size_t i = 0; i < test->items.size(); ++i) {
    VK_TRY(item, item_view(test.value(), static_cast<std::int64_t>(i + 1)));
    out.items.push_back(std::move(item).value());
  }
  // The test view is built after the items, since building it consumes the record.
  out.test = view(std::move(test).value(), now_());
  VK_TRY(peers, add_peer_times(out.test));
  return out;
}

}  // namespace vk::service
