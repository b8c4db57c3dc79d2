#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database.hpp"
#include "qbank_format.hpp"
#include "study_terms.hpp"
#include "tokens.hpp"

namespace vk::service {

struct UserRecord {
  std::int64_t id = 0;
  std::string name = {};
  std::string username = {};
  std::string email = {};
  std::optional<std::string> avatar_url = {};
  int graduation_year = 0;
  std::string country = {};
  std::string password_hash = {};
  bool verified = false;
};

struct QbankRecord {
  std::int64_t id = 0;
  std::string slug = {};
  std::string title = {};
  std::string description = {};
  std::string accent = {};
};

struct QbankImportCounts {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t retired = 0;
};

struct NewAccount {
  std::string_view name;
  std::string_view username;
  std::string_view email;
  int graduation_year = 0;
  std::string_view country;
  std::string_view password_hash;
  bool verified = false;
  std::int64_t now_ms = 0;
};

// Only the members that were sent; at least one is.
struct ProfileChanges {
  std::optional<std::string> name;
  std::optional<int> graduation_year;
  std::optional<std::string> country;
};

struct NewVerification {
  TokenHash token_hash{};
  std::int64_t now_ms = 0;
  std::int64_t expires_ms = 0;
};

enum class SignupOutcome { created, username_taken, email_taken };

// A sign-in link for one device of an account.
struct NewSignInLink {
  std::int64_t user_id = 0;
  std::string_view device_id;
  TokenHash token_hash{};
  std::int64_t now_ms = 0;
  std::int64_t expires_ms = 0;
};

struct NewSession {
  std::int64_t user_id = 0;
  std::string_view device_id;
  std::string_view device_label;
  TokenHash access_hash{};
  TokenHash refresh_hash{};
  std::int64_t now_ms = 0;
  std::int64_t expires_ms = 0;
};

enum class SessionState { active, logged_out, expired, other_device };

struct SessionLookup {
  std::int64_t session_id = 0;
  SessionState state = SessionState::active;
  std::string replaced_by_label = {};  // for other_device
  UserRecord user;
};

// The bytes of one of a bank's images, read when it is stored; nothing when they cannot be
// read or are no longer what the bank's check saw.
using QbankImageBytes = std::function<std::optional<std::string>(const QbankImage& image)>;

// An image's bytes change only with an import of its bank, so the time of that import
// and the size tell a copy kept in memory from a stale one, also when another instance
// sharing the database did the import.
struct StoredImageVersion {
  std::string media_type;
  std::int64_t size = 0;
  std::int64_t imported_at = 0;

  bool operator==(const StoredImageVersion&) const = default;
};

struct StoredImage {
  std::string media_type;
  std::string bytes;
  std::int64_t imported_at = 0;

  StoredImageVersion version() const {
    return {media_type, static_cast<std::int64_t>(bytes.size()), imported_at};
  }
};

// Study: what an account's access to a QBank is.
struct QbankAccess {
  std::int64_t qbank_id = 0;
  bool owned = false;
  bool sample = false;
};

// The builder's numbers for one subject and system pair of a bank's live questions.
struct StudyCountRow {
  std::string subject = {};
  std::string system = {};
  std::int64_t total = 0;
  std::int64_t unused = 0;
  std::int64_t incorrect = 0;
  std::int64_t marked = 0;
};

// Which questions a new test may draw: subjects and systems are JSON arrays of codes, empty
// meaning all.
struct QuestionDraw {
  std::int64_t user_id = 0;
  std::int64_t qbank_id = 0;
  QuestionPool pool = QuestionPool::all;
  std::string_view subjects_json;
  std::string_view systems_json;
  std::int64_t count = 0;
  // When not empty: only questions linking to the bank's article with this id.
  std::string_view article = {};
};

struct NewTest {
  std::int64_t user_id = 0;
  std::int64_t qbank_id = 0;
  TestMode mode = TestMode::tutor;
  QuestionPool pool = QuestionPool::all;
  std::string_view subjects_json;
  std::string_view systems_json;
  std::optional<std::int64_t> time_limit_ms = {};
  std::int64_t now_ms = 0;
  std::span<const std::int64_t> question_ids;  // in the test's order
  // Which of the account's earlier creations create_test() reads for its admission: those
  // since this moment, newest first, at most this many.
  std::int64_t recent_since_ms = 0;
  std::int64_t recent_max = 0;
};

// What a new test of an account in one bank would add to.
struct TestCreationLoad {
  std::vector<std::int64_t> recent_ms = {};  // the account's creations in any bank, newest first
  std::int64_t open = 0;                     // its tests in this bank not ended
};
// Whether a new test may be created, decided on the load as it stands under the lock.
using AdmitTest = std::function<bool(const TestCreationLoad&)>;

struct TestItemRecord {
  std::int64_t position = 0;
  std::int64_t question_id = 0;
  std::optional<std::string> choice = {};  // set once answered
  bool correct = false;
  bool marked = false;
  std::int64_t time_ms = 0;            // shown, summed over visits
  std::string highlights_json = "[]";  // [[start, end], …] in the stem's shown text
};

struct TestRecord {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::string qbank_slug = {};
  TestMode mode = TestMode::tutor;
  QuestionPool pool = QuestionPool::all;
  std::string subjects_json = {};
  std::string systems_json = {};
  std::optional<std::int64_t> time_limit_ms = {};
  std::int64_t created_at = 0;
  TestState state = TestState::running;
  std::int64_t used_ms = 0;
  std::optional<std::int64_t> running_since = {};
  std::optional<std::int64_t> ended_at = {};
  std::vector<TestItemRecord> items = {};
};

// What one change of a test writes; decided by the caller from the test as it stands.
struct TestChange {
  bool abort = false;  // write nothing
  bool clock = false;  // write state, used_ms, running_since and ended_at below
  TestState state = TestState::running;
  std::int64_t used_ms = 0;
  std::optional<std::int64_t> running_since = {};
  std::optional<std::int64_t> ended_at = {};
  std::optional<std::pair<std::int64_t, std::string>> answer = {};  // position, choice
  std::optional<std::pair<std::int64_t, bool>> mark = {};           // position, marked
  // An answer replaces the item's earlier one (only while a timed block runs).
  bool replace_answer = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> time = {};       // position, its new time
  std::optional<std::pair<std::int64_t, std::string>> highlights = {};  // position, ranges
  std::int64_t now_ms = 0;
};
using DecideTestChange = std::function<TestChange(const TestRecord&)>;

struct LinkedArticle {
  std::string id = {};  // the bank's own id
  std::string title = {};
};

struct QuestionRecord {
  std::string external_id = {};  // the id the bank's author gave it
  std::string stem = {};
  std::array<std::string, 5> options = {};
  std::string answer = {};
  std::string explanation = {};
  std::string objective = {};
  std::string images_json = {};
  std::array<std::int64_t, 5> choices{};     // every learner's answers per letter, A to E
  std::vector<LinkedArticle> articles = {};  // in the bank file's order
};

struct TestSummaryRecord {
  std::int64_t id = 0;
  TestMode mode = TestMode::tutor;
  QuestionPool pool = QuestionPool::all;
  std::int64_t item_count = 0;
  TestState state = TestState::running;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> ended_at = {};
  std::int64_t answered = 0;
  std::int64_t correct = 0;
};

// A learner's shown answers in one subject and system pair: how many, how many right, and
// over the questions answered, their count and the sum of each one's share of right
// answers among all learners (so that any grouping of pairs can average them).
struct PerformanceRow {
  std::string subject = {};
  std::string system = {};
  std::int64_t answered = 0;
  std::int64_t correct = 0;
  std::int64_t questions = 0;
  double share_sum = 0;
};

struct PerformanceRecord {
  std::int64_t used = 0;
  std::int64_t total = 0;
  // The time on the shown answers whose time was kept: its sum and how many answers.
  std::int64_t timed_answers = 0;
  std::int64_t time_ms = 0;
  std::vector<PerformanceRow> groups = {};
  std::vector<TestSummaryRecord> ended_tests = {};  // oldest first
};

// One failure of a key's history; pending while its password is still being checked.
struct FailureRecord {
  std::int64_t at_ms = 0;
  bool pending = false;
};

struct LoginAttempt {
  std::int64_t at_ms = 0;
  std::vector<std::int64_t> rows = {};  // the failures written ahead for this attempt
};

// Whether an attempt may go ahead, given the recent history of each of its keys in order.
using AdmitLogin = std::function<bool(std::span<const std::vector<FailureRecord>>)>;
using AdmitSignup = std::function<bool(std::span<const std::vector<std::int64_t>>)>;

// Everything the service keeps, behind plain operations. Every value reaches SQL by
// binding; failures come back as StoreError (their details go to the log), and what
// they mean for a request is for the caller to say. No policy lives here: the limits
// decide through the callbacks they pass in.
class Store {
 public:
  explicit Store(std::unique_ptr<Database> database);

  // For the other aggregates' stores, which share its connections.
  Database& database() { return *database_; }

  // At most `connections` at once: readers of the file run side by side, and a thread
  // that finds none free waits for one.
  static StoreResult<std::unique_ptr<Store>> open(const std::filesystem::path& file,
                                                  DatabaseErrorSink sink,
                                                  std::size_t connections = 8);
  // A PostgreSQL database named by a libpq connection string.
  static StoreResult<std::unique_ptr<Store>> open_postgres(std::string_view conninfo,
                                                           std::size_t connections,
                                                           DatabaseErrorSink sink);

  // Accounts and e-mail verification. A link is stored unmailed; its e-mail is written
  // once the account is committed, and mark_mailed() records that it went out.
  StoreResult<SignupOutcome> create_account(const NewAccount& account,
                                            const std::optional<NewVerification>& verification);
  // By user name or e-mail address, either case.
  StoreResult<std::optional<UserRecord>> find_account(std::string_view email_or_username);
  StoreStatus set_password_hash(std::int64_t user_id, std::string_view password_hash);
  // Marks the token's account verified; false when the token is unknown or expired.
  StoreResult<bool> verify_email(const TokenHash& token_hash, std::int64_t now_ms);
  // Issues a fresh link unless the account still has a live one that was mailed; true
  // when issued.
  StoreResult<bool> renew_verification(std::int64_t user_id, const NewVerification& verification);
  StoreStatus mark_mailed(const TokenHash& token_hash, std::int64_t now_ms);
  StoreResult<UserRecord> update_profile(std::int64_t user_id, const ProfileChanges& changes);

  // Sessions: one device per account.
  StoreStatus open_session(const NewSession& session);
  StoreResult<std::optional<SessionLookup>> find_session(const TokenHash& access_hash,
                                                         std::int64_t now_ms);
  StoreStatus end_session(std::int64_t session_id, std::int64_t now_ms);

  // Catalog and libraries.
  StoreResult<std::vector<QbankRecord>> catalog();
  StoreResult<std::vector<QbankRecord>> library(std::int64_t user_id);
  // Nothing when no QBank has this id.
  StoreResult<std::optional<QbankRecord>> add_to_library(std::int64_t user_id,
                                                         std::int64_t qbank_id,
                                                         std::int64_t now_ms);

  // QBank content. Replaces the live questions of the bank with `slug` by the file's, in
  // one transaction: questions are matched by their id and updated in place, new ones
  // added, the rest retired (kept, with the answers that point at them). Nothing when no
  // QBank has this slug.
  // A question updated in place whose options moved to other letters keeps its answers'
  // meaning: every stored choice follows its option's text to its new letter.
  // The bank's articles are written in the same transaction (ArticleStore::write_bank).
  // The bank's images are stored in the same transaction, each read through
  // `image_bytes` only then; when it gives nothing the whole import is undone. Images that
  // no question of the bank lists any more, live or retired, are removed.
  StoreResult<std::optional<QbankImportCounts>> import_questions(std::string_view slug,
                                                                 const QbankFile& bank,
                                                                 const QbankImageBytes& image_bytes,
                                                                 std::int64_t now_ms);
  // A stored image of a bank by its name; nothing when there is none.
  StoreResult<std::optional<StoredImage>> qbank_image(std::int64_t qbank_id, std::string_view name);
  // The same without its bytes: enough to tell whether a copy in memory is still current.
  StoreResult<std::optional<StoredImageVersion>> qbank_image_version(std::int64_t qbank_id,
                                                                     std::string_view name);
  // Live and retired questions of a bank, for seeding and checks; nothing when no QBank
  // has this slug.
  StoreResult<std::optional<std::int64_t>> question_count(std::string_view slug);

  // Study. An answer counts as shown when its test is a tutor test or has ended; the
  // incorrect pool and the performance figures read only those, so that they never tell
  // what a running timed test's answers were worth.
  StoreResult<std::optional<QbankAccess>> qbank_access(std::int64_t user_id, std::string_view slug);
  StoreResult<std::vector<StudyCountRow>> study_counts(std::int64_t user_id, std::int64_t qbank_id);
  // Question ids drawn at random, at most draw.count.
  StoreResult<std::vector<std::int64_t>> draw_questions(const QuestionDraw& draw);
  // The account's creations since `since_ms` (at most `max`) and its open tests in the bank.
  StoreResult<TestCreationLoad> test_creation_load(std::int64_t user_id, std::int64_t qbank_id,
                                                   std::int64_t since_ms, std::int64_t max);
  // Creates the test when `admit` lets it, in one transaction with the reading of the load,
  // so that simultaneous creations of one account count each other. Nothing when refused.
  StoreResult<std::optional<std::int64_t>> create_test(const NewTest& test, const AdmitTest& admit);
  // Nothing when the test does not exist or belongs to another account.
  StoreResult<std::optional<TestRecord>> load_test(std::int64_t test_id, std::int64_t user_id);
  // In one transaction: reads the test, asks `decide` what to write and writes it. The test
  // as it stands after, or nothing when there is no such test of this account.
  StoreResult<std::optional<TestRecord>> change_test(std::int64_t test_id, std::int64_t user_id,
                                                     const DecideTestChange& decide);
  // The running timed tests of an account in a bank, which may have run out of time.
  StoreResult<std::vector<std::int64_t>> running_timed_tests(std::int64_t user_id,
                                                             std::int64_t qbank_id);
  StoreResult<QuestionRecord> load_question(std::int64_t question_id);
  // The median time other accounts spent on the question in their ended tests, over the
  // items whose time was kept; nothing when there is none.
  StoreResult<std::optional<std::int64_t>> peer_median_time(std::int64_t question_id,
                                                            std::int64_t user_id);
  StoreResult<std::vector<TestSummaryRecord>> list_tests(std::int64_t user_id,
                                                         std::int64_t qbank_id);
  StoreResult<PerformanceRecord> performance(std::int64_t user_id, std::int64_t qbank_id);

  // Failed sign-ins, by limiter key. Reads each key's failures (settled ones since
  // `settled_since_ms`, pending ones since `pending_since_ms`) and, when `admit` lets the
  // attempt go ahead, counts it as failed in the same transaction, so that simultaneous
  // guesses see each other: its rows stay pending until the password has been checked.
  // Nothing is written for a refused attempt (its rows are empty).
  StoreResult<LoginAttempt> begin_login_attempt(std::span<const std::string> keys,
                                                std::int64_t settled_since_ms,
                                                std::int64_t pending_since_ms, std::int64_t now_ms,
                                                const AdmitLogin& admit);
  // A wrong password: the attempt's rows become settled failures, at the attempt's time.
  StoreStatus settle_login_attempt(const LoginAttempt& attempt);
  // A right one: deletes the attempt's own rows and the settled failures of `forgive_key`
  // (none when empty). Other attempts still pending keep theirs.
  StoreStatus forgive_login_attempt(const LoginAttempt& attempt, std::string_view forgive_key);
  // Whether this device has had a session of this account (one that may since have ended).
  StoreResult<bool> device_known(std::int64_t user_id, std::string_view device_id);
  // Sign-in links. Stores the link unless the account has had one made after
  // `gap_since_ms`; true when stored.
  StoreResult<bool> issue_sign_in_link(const NewSignInLink& link, std::int64_t gap_since_ms);
  // Uses up a live link: its device is let in until `let_in_until_ms`. False when the
  // token is unknown, used or expired.
  StoreResult<bool> open_sign_in_link(const TokenHash& token_hash, std::int64_t now_ms,
                                      std::int64_t let_in_until_ms);
  // Whether an opened link still lets this device of the account in.
  StoreResult<bool> device_let_in(std::int64_t user_id, std::string_view device_id,
                                  std::int64_t now_ms);

  // Sign-ups by limiter key: reads each key's times since `since_ms` and, when `admit`
  // lets the sign-up go ahead, records it under every key; true when admitted.
  StoreResult<bool> begin_signup(std::span<const std::string> keys, std::int64_t since_ms,
                                 std::int64_t now_ms, const AdmitSignup& admit);

 private:
  std::unique_ptr<Database> database_;
};

}  // namespace vk::service
