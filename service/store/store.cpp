/*
 * Implements Store's account, verification, session, library, rate-limit and question-bank
 * operations over a pooled Database. Each method leases a connection. A method whose outcome
 * depends on what it reads first runs in a Transaction that begins by locking what concurrent
 * callers would race on, either named keys through lock_keys or the account's row through
 * kLockUser, and then reads, decides, writes and commits. Single statements go through the
 * statements helpers. Where the engines differ, prepare receives a second text in PostgreSQL's
 * syntax, with row locks or its JSON functions. Any failed step returns the connection's
 * StoreError.
 */
#include "store.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "article_store.hpp"
#include "statements.hpp"

namespace vk::service {

using namespace statements;

namespace {

// Held by a transaction whose outcome depends on what it read of one account's rows.
constexpr std::string_view kLockUser = "SELECT 1 FROM users WHERE id = ?1 FOR NO KEY UPDATE";

// Nine columns. The last turns the verification time into a boolean read as an integer. A query
// that embeds them must pass read_user the position where they start: find_session puts four
// session columns first and reads the user from 4.
constexpr std::string_view kUserColumns =
    "u.id, u.name, u.username, u.email, u.avatar_url, u.graduation_year, u.country, "
    "u.password_hash, u.email_verified_at IS NOT NULL";

// Reads kUserColumns starting at `first`.
UserRecord read_user(const Statement& row, int first) {
  UserRecord user;
  user.id = row.integer(first);
  user.name = row.text(first + 1);
  user.username = row.text(first + 2);
  user.email = row.text(first + 3);
  user.avatar_url = row.optional_text(first + 4);
  // graduation_year comes back as a 64-bit integer and is narrowed to int.
  user.graduation_year = static_cast<int>(row.integer(first + 5));
  user.country = row.text(first + 6);
  user.password_hash = row.text(first + 7);
  user.verified = row.integer(first + 8) != 0;
  return user;
}

// Expects id, slug, title, description and accent in that order, as catalog, library and
// add_to_library all select them.
QbankRecord read_qbank(const Statement& row) {
  return QbankRecord{.id = row.integer(0),
                     .slug = row.text(1),
                     .title = row.text(2),
                     .description = row.text(3),
                     .accent = row.text(4)};
}

// Viewing the hash as a byte span makes it bind as a blob.
std::span<const std::uint8_t> bytes(const TokenHash& hash) { return hash; }

// Looks up one user by id inside the caller's connection.
StoreResult<UserRecord> load_user(Connection& connection, std::int64_t user_id) {
  // Built once. A missing user is reported as a failure, not as nothing, because its caller reads
  // back an account it has just updated.
  static const std::string sql =
      "SELECT " + std::string(kUserColumns) + " FROM users u WHERE u.id = ?";
  auto query = connection.prepare(sql);
  query.bind(1, user_id);
  if (query.step() != kRow) return failure(connection);
  return read_user(query, 0);
}

// Binds value to the first parameter. Returns true only when the query yields a row.
bool exists(Connection& connection, std::string_view sql, std::string_view value) {
  auto query = connection.prepare(sql);
  query.bind(1, value);
  return query.step() == kRow;
}

using Options = std::array<std::string, kOptionLetters.size()>;
// For each old letter (by index), the letter its option has now.
using OptionMoves = std::array<char, kOptionLetters.size()>;

// Where a question's options went when its file reordered them: an option keeps its text,
// so identical texts pair up. Options whose text changed pair up in letter order among
// themselves; with one on each side that is the one edited option. Nothing when every
// option kept its letter.
std::optional<OptionMoves> option_moves(const Options& before, const Options& after) {
  // A zero in moves marks an old option whose text found no partner yet, and taken marks new
  // positions already paired.
  OptionMoves moves{};
  std::array<bool, kOptionLetters.size()> taken{};
  std::vector<std::size_t> unmatched;
  for (std::size_t i = 0; i < before.size(); ++i) {
    moves.at(i) = 0;
    for (std::size_t j = 0; j < after.size(); ++j) {
      // Each new position pairs at most once, so duplicate texts pair in order: two old options
      // with one text take the first two new positions holding it.
      if (!taken.at(j) && before.at(i) == after.at(j)) {
        moves.at(i) = kOptionLetters.at(j);
        taken.at(j) = true;
        break;
      }
    }
    if (moves.at(i) == 0) unmatched.push_back(i);
  }
  // Matching consumes one old and one new position per pair, so the unmatched count equals the
  // free count and next never runs past the end. For example, if only C's text changed, C is the
  // single unmatched option, 2 is the single free position, and C keeps 'C'.
  std::size_t next = 0;
  for (std::size_t i : unmatched) {
    while (taken.at(next)) ++next;
    moves.at(i) = kOptionLetters.at(next);
    taken.at(next) = true;
  }
  // For example, with A and B swapped and the rest unchanged, moves is {'B','A','C','D','E'}, and
  // the mismatch at index 0 returns it. Identity everywhere gives nothing.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (moves.at(i) != kOptionLetters.at(i)) return moves;
  }
  return std::nullopt;
}

// Every stored choice of the question follows its option to its new letter. A verdict
// stays as it was: the option chosen is the same, and so is whether it was the key.
bool remap_choices(Connection& db, std::int64_t question_id, const OptionMoves& moves) {
  // ?2 to ?6 carry the new letters of old A to E in that order, one parameter per WHEN branch, so
  // moves must be indexed in that letter order.
  auto update = db.prepare(
      "UPDATE answers SET choice = CASE choice WHEN 'A' THEN ?2 WHEN 'B' THEN ?3 "
      "WHEN 'C' THEN ?4 WHEN 'D' THEN ?5 WHEN 'E' THEN ?6 END WHERE question_id = ?1");
  update.bind(1, question_id);
  for (std::size_t i = 0; i < moves.size(); ++i) {
    // Each view points into moves, which outlives run() below.
    update.bind(2 + static_cast<int>(i), std::string_view(&moves.at(i), 1));
  }
  return update.run();
}

}  // namespace

Store::Store(std::unique_ptr<Database> database) : database_(std::move(database)) {}

StoreResult<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file,
                                                DatabaseErrorSink sink, std::size_t connections) {
  auto database = Database::open(file, connections, std::move(sink));
  if (!database) return std::move(database).take_error();
  return std::make_unique<Store>(std::move(database).value());
}

StoreResult<std::unique_ptr<Store>> Store::open_postgres(std::string_view conninfo,
                                                         std::size_t connections,
                                                         DatabaseErrorSink sink) {
  auto database = Database::open_postgres(conninfo, connections, std::move(sink));
  if (!database) return std::move(database).take_error();
  return std::make_unique<Store>(std::move(database).value());
}

// The key "accounts" is one lock for all sign-ups, so sign-ups take turns whatever names they use,
// and the two existence checks cannot race an insert.
StoreResult<SignupOutcome> Store::create_account(
    const NewAccount& account, const std::optional<NewVerification>& verification) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  // Two sign-ups of one name at once: the second must see the first and say "taken".
  static const std::array<std::string, 1> kAccounts = {"accounts"};
  if (!transaction.begun() || !transaction.lock_keys(kAccounts)) return failure(connection);

  // The columns compare without regard to case, so "Alice" finds "alice".
  if (exists(**connection, "SELECT 1 FROM users WHERE username = ?", account.username)) {
    // Both early returns leave without a commit, so nothing is written.
    return SignupOutcome::username_taken;
  }
  if (exists(**connection, "SELECT 1 FROM users WHERE email = ?", account.email)) {
    return SignupOutcome::email_taken;
  }

  auto insert =
      (*connection)
          ->prepare(
              "INSERT INTO users (name, username, email, password_hash, graduation_year, country, "
              "email_verified_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
  // Parameter 7 is bound separately below because it depends on verified. A verified account gets
  // now_ms as its verification time, and an unverified one gets null.
  insert.bind(1, account.name)
      .bind(2, account.username)
      .bind(3, account.email)
      .bind(4, account.password_hash)
      .bind(5, std::int64_t{account.graduation_year})
      .bind(6, account.country)
      .bind(8, account.now_ms);
  if (account.verified) {
    insert.bind(7, account.now_ms);
  } else {
    insert.bind_null(7);
  }
  if (insert.step() != kRow) return failure(connection);
  // The new id is read before run() finishes the statement, and it then keys the verification
  // link.
  std::int64_t user_id = insert.integer(0);
  if (!insert.run()) return failure(connection);

  // The link is inserted in the same transaction, so the account and its link commit together or
  // not at all.
  if (verification) {
    auto link =
        (*connection)
            ->prepare(
                "INSERT INTO email_verifications (token_hash, user_id, created_at, expires_at) "
                "VALUES (?, ?, ?, ?)");
    link.bind(1, bytes(verification->token_hash))
        .bind(2, user_id)
        .bind(3, verification->now_ms)
        .bind(4, verification->expires_ms);
    if (!link.run()) return failure(connection);
  }
  if (!transaction.commit()) return failure(connection);
  return SignupOutcome::created;
}

StoreResult<std::optional<UserRecord>> Store::find_account(std::string_view email_or_username) {
  // ?1 appears twice, so the one value is tried as a username and as an email. Only the first
  // matching row is returned.
  static const std::string sql =
      "SELECT " + std::string(kUserColumns) + " FROM users u WHERE u.username = ?1 OR u.email = ?1";
  return with_connection(*database_, [&](Connection& db) {
    return first_row(
        db, sql, [](const Statement& row) { return read_user(row, 0); }, email_or_username);
  });
}

StoreStatus Store::set_password_hash(std::int64_t user_id, std::string_view password_hash) {
  return with_connection(*database_, [&](Connection& db) {
    return execute(db, "UPDATE users SET password_hash = ?1 WHERE id = ?2", password_hash, user_id);
  });
}

StoreResult<bool> Store::verify_email(const TokenHash& token_hash, std::int64_t now_ms) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  if (!transaction.begun()) return failure(connection);

  // Parallel openings of one link take turns on its row, so only one uses it.
  auto link = (*connection)
                  ->prepare(
                      "SELECT user_id, expires_at, used_at FROM email_verifications "
                      "WHERE token_hash = ?",
                      "SELECT user_id, expires_at, used_at FROM email_verifications "
                      "WHERE token_hash = ? FOR NO KEY UPDATE");
  link.bind(1, bytes(token_hash));
  int rc = link.step();
  // An unknown token gives false with nothing written.
  if (rc == kDone) return false;
  if (rc != kRow) return failure(connection);
  std::int64_t user_id = link.integer(0);
  std::int64_t expires_ms = link.integer(1);
  bool used = !link.is_null(2);
  // The SELECT is finished before the two updates run on the same connection.
  link.run();
  // A link opened twice still says the address is verified; only an unused link expires.
  if (used) return true;
  // An expiry equal to now_ms already counts as expired.
  if (expires_ms <= now_ms) return false;

  auto mark =
      (*connection)->prepare("UPDATE email_verifications SET used_at = ?1 WHERE token_hash = ?2");
  mark.bind(1, now_ms).bind(2, bytes(token_hash));
  // COALESCE keeps an existing verification time, so a second link does not move it.
  auto verify =
      (*connection)
          ->prepare(
              "UPDATE users SET email_verified_at = COALESCE(email_verified_at, ?1) WHERE id = ?2");
  verify.bind(1, now_ms).bind(2, user_id);
  if (!mark.run() || !verify.run() || !transaction.commit()) return failure(connection);
  return true;
}

StoreResult<bool> Store::renew_verification(std::int64_t user_id,
                                            const NewVerification& verification) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  // Holding the account row lock makes two renewals of one account take turns, so both cannot find
  // no live link and each insert one.
  if (!transaction.lock_rows(kLockUser, user_id)) return failure(connection);

  // A link blocks renewal only if it is unused, unexpired and already mailed. A link never mailed
  // does not, so a failed mailing can be retried.
  auto live = (*connection)
                  ->prepare(
                      "SELECT 1 FROM email_verifications WHERE user_id = ? AND used_at IS NULL "
                      "AND expires_at > ? AND mailed_at IS NOT NULL");
  live.bind(1, user_id).bind(2, verification.now_ms);
  int rc = live.step();
  // Returns false with nothing written while such a link exists.
  if (rc == kRow) return false;
  if (rc != kDone) return failure(connection);

  auto insert =
      (*connection)
          ->prepare(
              "INSERT INTO email_verifications (token_hash, user_id, created_at, expires_at) "
              "VALUES (?, ?, ?, ?)");
  insert.bind(1, bytes(verification.token_hash))
      .bind(2, user_id)
      .bind(3, verification.now_ms)
      .bind(4, verification.expires_ms);
  if (!insert.run() || !transaction.commit()) return failure(connection);
  return true;
}

// A single statement outside a transaction. An unknown hash updates nothing and still returns
// Done.
StoreStatus Store::mark_mailed(const TokenHash& token_hash, std::int64_t now_ms) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  auto mark =
      (*connection)->prepare("UPDATE email_verifications SET mailed_at = ? WHERE token_hash = ?");
  mark.bind(1, now_ms).bind(2, bytes(token_hash));
  if (!mark.run()) return failure(connection);
  return Done{};
}

StoreResult<UserRecord> Store::update_profile(std::int64_t user_id, const ProfileChanges& changes) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  if (!transaction.begun()) return failure(connection);

  // A null parameter leaves its column as it is. For example, changes with only country set bind
  // nulls for name and year, so just the country changes.
  auto update =
      (*connection)
          ->prepare(
              "UPDATE users SET name = COALESCE(?1, name), graduation_year = COALESCE(?2, "
              "graduation_year), country = COALESCE(?3, country) WHERE id = ?4");
  if (changes.name) {
    update.bind(1, *changes.name);
  } else {
    update.bind_null(1);
  }
  if (changes.graduation_year) {
    update.bind(2, std::int64_t{*changes.graduation_year});
  } else {
    update.bind_null(2);
  }
  if (changes.country) {
    update.bind(3, *changes.country);
  } else {
    update.bind_null(3);
  }
  update.bind(4, user_id);
  if (!update.run()) return failure(connection);
  // The read-back runs inside the transaction. Its failure is returned as it is, before any
  // commit.
  auto user = load_user(**connection, user_id);
  if (!user) return user;
  if (!transaction.commit()) return failure(connection);
  return user;
}

StoreStatus Store::open_session(const NewSession& session) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  // Two logins on two devices at once: the second must see the first's session to end it.
  if (!transaction.lock_rows(kLockUser, session.user_id)) return failure(connection);

  // One device at a time: every live session elsewhere ends now and remembers which
  // device took over. Sessions on this same device stay valid.
  auto revoke = (*connection)
                    ->prepare(
                        "UPDATE sessions SET ended_at = ?1, end_reason = 'other-device', "
                        "replaced_by_label = ?2 "
                        "WHERE user_id = ?3 AND device_id <> ?4 AND ended_at IS NULL");
  revoke.bind(1, session.now_ms)
      .bind(2, session.device_label)
      .bind(3, session.user_id)
      .bind(4, session.device_id);
  // Expired sessions answer like unknown ones, so their rows are no longer needed.
  auto prune = (*connection)->prepare("DELETE FROM sessions WHERE user_id = ? AND expires_at <= ?");
  prune.bind(1, session.user_id).bind(2, session.now_ms);
  auto insert =
      (*connection)
          ->prepare(
              "INSERT INTO sessions (user_id, device_id, device_label, access_hash, refresh_hash, "
              "created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, session.user_id)
      .bind(2, session.device_id)
      .bind(3, session.device_label)
      .bind(4, bytes(session.access_hash))
      .bind(5, bytes(session.refresh_hash))
      .bind(6, session.now_ms)
      .bind(7, session.expires_ms);
  // The statements run in the order revoke, prune, insert, and the first to fail stops the rest
  // and the commit.
  if (!revoke.run() || !prune.run() || !insert.run() || !transaction.commit()) {
    return failure(connection);
  }
  return Done{};
}

StoreResult<std::optional<SessionLookup>> Store::find_session(const TokenHash& access_hash,
                                                              std::int64_t now_ms) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  static const std::string sql =
      "SELECT s.id, s.expires_at, s.end_reason, s.replaced_by_label, " + std::string(kUserColumns) +
      " FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.access_hash = ?";
  auto query = (*connection)->prepare(sql);
  query.bind(1, bytes(access_hash));
  int rc = query.step();
  // An unknown access hash gives nothing, not an error.
  if (rc == kDone) return std::optional<SessionLookup>();
  if (rc != kRow) return failure(connection);

  SessionLookup found;
  found.session_id = query.integer(0);
  std::int64_t expires_ms = query.integer(1);
  std::string end_reason = query.text(2);
  // An end reason is checked before expiry, so a session ended by logout still reads as logged_out
  // after its expiry. A session with no end reason that has not expired keeps the default state of
  // SessionLookup.
  if (end_reason == "other-device") {
    found.state = SessionState::other_device;
    found.replaced_by_label = query.text(3);
  } else if (end_reason == "logout") {
    found.state = SessionState::logged_out;
  } else if (expires_ms <= now_ms) {
    found.state = SessionState::expired;
  }
  // The user columns start after the four session columns.
  found.user = read_user(query, 4);
  return std::optional<SessionLookup>(std::move(found));
}

StoreStatus Store::end_session(std::int64_t session_id, std::int64_t now_ms) {
  return with_connection(*database_, [&](Connection& db) {
    // ended_at IS NULL keeps an earlier end, and its reason, from being overwritten by a logout.
    return execute(db,
                   "UPDATE sessions SET ended_at = ?1, end_reason = 'logout' WHERE id = ?2 AND "
                   "ended_at IS NULL",
                   now_ms, session_id);
  });
}

StoreResult<std::vector<QbankRecord>> Store::catalog() {
  return with_connection(*database_, [&](Connection& db) {
    // Ordered by position, with id breaking ties.
    return all_rows(db,
                    "SELECT id, slug, title, description, accent FROM qbanks ORDER BY position, id",
                    read_qbank);
  });
}

StoreResult<std::vector<QbankRecord>> Store::library(std::int64_t user_id) {
  return with_connection(*database_, [&](Connection& db) {
    // The highest recency comes first, which is the bank added or re-added last.
    return all_rows(db,
                    "SELECT q.id, q.slug, q.title, q.description, q.accent FROM library l "
                    "JOIN qbanks q ON q.id = l.qbank_id WHERE l.user_id = ?1 "
                    "ORDER BY l.recency DESC",
                    read_qbank, user_id);
  });
}

StoreResult<std::optional<QbankRecord>> Store::add_to_library(std::int64_t user_id,
                                                              std::int64_t qbank_id,
                                                              std::int64_t now_ms) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  // The library's order is read and written in one step per account.
  if (!transaction.lock_rows(kLockUser, user_id)) return failure(connection);

  auto qbank =
      (*connection)
          ->prepare("SELECT id, slug, title, description, accent FROM qbanks WHERE id = ?");
  qbank.bind(1, qbank_id);
  int rc = qbank.step();
  // An unknown bank returns nothing before any write.
  if (rc == kDone) return std::optional<QbankRecord>();
  if (rc != kRow) return failure(connection);
  QbankRecord item = read_qbank(qbank);
  qbank.run();

  // recency becomes one past this account's highest, and a re-add overwrites the old value. For
  // example, with recencies 1 and 2, adding a new bank gives it 3, and re-adding the bank at 1
  // also gives it 3, moving it to the front. The lock above keeps two adds from reading the same
  // MAX.
  auto upsert =
      (*connection)
          ->prepare(
              "INSERT INTO library (user_id, qbank_id, added_at, recency) VALUES (?1, ?2, ?3, "
              "(SELECT COALESCE(MAX(recency), 0) + 1 FROM library WHERE user_id = ?1)) "
              "ON CONFLICT (user_id, qbank_id) DO UPDATE SET recency = excluded.recency");
  upsert.bind(1, user_id).bind(2, qbank_id).bind(3, now_ms);
  if (!upsert.run() || !transaction.commit()) return failure(connection);
  return std::optional<QbankRecord>(std::move(item));
}

StoreResult<LoginAttempt> Store::begin_login_attempt(std::span<const std::string> keys,
                                                     std::int64_t settled_since_ms,
                                                     std::int64_t pending_since_ms,
                                                     std::int64_t now_ms, const AdmitLogin& admit) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  // Simultaneous guesses under one key take turns, so each counts the others.
  if (!transaction.lock_keys(keys)) return failure(connection);

  LoginAttempt attempt;
  attempt.at_ms = now_ms;
  std::vector<std::vector<FailureRecord>> histories;
  // Each history covers one key, in the order of keys. It holds failures after settled_since_ms,
  // and pending ones only if they are also after pending_since_ms.
  for (const std::string& key : keys) {
    auto query = (*connection)
                     ->prepare(
                         "SELECT at, pending FROM login_failures WHERE key = ?1 AND at > ?2 "
                         "AND (pending = 0 OR at > ?3)");
    query.bind(1, key).bind(2, settled_since_ms).bind(3, pending_since_ms);
    std::vector<FailureRecord> history;
    int rc = kRow;
    while ((rc = query.step()) == kRow) {
      history.push_back({.at_ms = query.integer(0), .pending = query.integer(1) != 0});
    }
    if (rc != kDone) return failure(connection);
    histories.push_back(std::move(history));
  }
  // A refused attempt returns with at_ms set, rows empty and nothing written.
  if (!admit(histories)) return attempt;

  // One pending row per key, all stamped now_ms. Their ids go into rows so settle_login_attempt or
  // forgive_login_attempt can find them later.
  for (const std::string& key : keys) {
    auto insert = (*connection)
                      ->prepare(
                          "INSERT INTO login_failures (key, at, pending) VALUES (?, ?, 1) "
                          "RETURNING id");
    insert.bind(1, key).bind(2, now_ms);
    if (insert.step() != kRow) return failure(connection);
    attempt.rows.push_back(insert.integer(0));
    if (!insert.run()) return failure(connection);
  }
  // The cleanup covers every key, not only these: settled rows older than the window, and pending
  // rows older than their shorter window.
  auto forget =
      (*connection)
          ->prepare("DELETE FROM login_failures WHERE at <= ?1 OR (pending = 1 AND at <= ?2)");
  forget.bind(1, settled_since_ms).bind(2, pending_since_ms);
  if (!forget.run() || !transaction.commit()) return failure(connection);
  return attempt;
}

// Rows are matched by their time as well as their id: a row dropped as stale may see its
// id taken again by a later attempt.
StoreStatus Store::settle_login_attempt(const LoginAttempt& attempt) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  if (!transaction.begun()) return failure(connection);
  // Only rows still pending with this attempt's id and time change. A row already removed or
  // forgiven is left as it is.
  for (std::int64_t row : attempt.rows) {
    auto settle = (*connection)
                      ->prepare(
                          "UPDATE login_failures SET pending = 0 "
                          "WHERE id = ? AND at = ? AND pending = 1");
    settle.bind(1, row).bind(2, attempt.at_ms);
    if (!settle.run()) return failure(connection);
  }
  if (!transaction.commit()) return failure(connection);
  return Done{};
}

StoreStatus Store::forgive_login_attempt(const LoginAttempt& attempt,
                                         std::string_view forgive_key) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  if (!transaction.begun()) return failure(connection);
  // The attempt's own pending rows go first. Then, with a non-empty forgive_key, every settled
  // failure under that key goes too. An empty key skips that step.
  for (std::int64_t row : attempt.rows) {
    auto erase =
        (*connection)
            ->prepare("DELETE FROM login_failures WHERE id = ? AND at = ? AND pending = 1");
    erase.bind(1, row).bind(2, attempt.at_ms);
    if (!erase.run()) return failure(connection);
  }
  if (!forgive_key.empty()) {
    auto erase = (*connection)->prepare("DELETE FROM login_failures WHERE key = ? AND pending = 0");
    erase.bind(1, forgive_key);
    if (!erase.run()) return failure(connection);
  }
  if (!transaction.commit()) return failure(connection);
  return Done{};
}

StoreResult<bool> Store::device_known(std::int64_t user_id, std::string_view device_id) {
  return with_connection(*database_, [&](Connection& db) {
    // Any session row of the device counts, ended or not. Expired rows are removed in
    // open_session.
    return any_row(db, "SELECT 1 FROM sessions WHERE user_id = ?1 AND device_id = ?2 LIMIT 1",
                   user_id, device_id);
  });
}

StoreResult<bool> Store::issue_sign_in_link(const NewSignInLink& link, std::int64_t gap_since_ms) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  // Simultaneous sign-ins of one account must not each mail a link.
  if (!transaction.lock_rows(kLockUser, link.user_id)) return failure(connection);

  // Any link created after gap_since_ms means a link was mailed too recently: false, with nothing
  // written.
  auto recent =
      (*connection)->prepare("SELECT 1 FROM sign_in_links WHERE user_id = ? AND created_at > ?");
  recent.bind(1, link.user_id).bind(2, gap_since_ms);
  int rc = recent.step();
  if (rc == kRow) return false;
  if (rc != kDone) return failure(connection);

  // A link is dropped only when it has expired and its let-in time has also passed. A null
  // let_in_until counts as 0. For example, a link expired at 100 but letting in until 500 survives
  // at now 300.
  auto forget = (*connection)
                    ->prepare(
                        "DELETE FROM sign_in_links WHERE user_id = ?1 AND expires_at <= ?2 "
                        "AND COALESCE(let_in_until, 0) <= ?2");
  forget.bind(1, link.user_id).bind(2, link.now_ms);
  auto insert = (*connection)
                    ->prepare(
                        "INSERT INTO sign_in_links (token_hash, user_id, device_id, created_at, "
                        "expires_at) VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, bytes(link.token_hash))
      .bind(2, link.user_id)
      .bind(3, link.device_id)
      .bind(4, link.now_ms)
      .bind(5, link.expires_ms);
  if (!forget.run() || !insert.run() || !transaction.commit()) return failure(connection);
  return true;
}

StoreResult<bool> Store::open_sign_in_link(const TokenHash& token_hash, std::int64_t now_ms,
                                           std::int64_t let_in_until_ms) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  // One statement, so that of two openings at once only one finds the link unused.
  auto use = (*connection)
                 ->prepare(
                     "UPDATE sign_in_links SET used_at = ?1, let_in_until = ?2 "
                     "WHERE token_hash = ?3 AND used_at IS NULL AND expires_at > ?1 "
                     "RETURNING user_id");
  // ?1 serves as both the use time and the expiry bound, so a link whose expiry equals now_ms no
  // longer opens.
  use.bind(1, now_ms).bind(2, let_in_until_ms).bind(3, bytes(token_hash));
  int rc = use.step();
  if (rc != kRow && rc != kDone) return failure(connection);
  bool used = rc == kRow;
  if (used && !use.run()) return failure(connection);
  return used;
}

StoreResult<bool> Store::device_let_in(std::int64_t user_id, std::string_view device_id,
                                       std::int64_t now_ms) {
  return with_connection(*database_, [&](Connection& db) {
    // A device counts as let in while any opened link for it has let_in_until after now_ms.
    return any_row(db,
                   "SELECT 1 FROM sign_in_links WHERE user_id = ?1 AND device_id = ?2 "
                   "AND let_in_until > ?3 LIMIT 1",
                   user_id, device_id, now_ms);
  });
}

StoreResult<bool> Store::begin_signup(std::span<const std::string> keys, std::int64_t since_ms,
                                      std::int64_t now_ms, const AdmitSignup& admit) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Transaction transaction(**connection);
  // The keys' locks make concurrent sign-ups under one key take turns, so each sees the others'
  // attempts.
  if (!transaction.lock_keys(keys)) return failure(connection);

  std::vector<std::vector<std::int64_t>> histories;
  for (const std::string& key : keys) {
    auto query = (*connection)->prepare("SELECT at FROM signup_attempts WHERE key = ? AND at > ?");
    query.bind(1, key).bind(2, since_ms);
    std::vector<std::int64_t> times;
    int rc = kRow;
    while ((rc = query.step()) == kRow) times.push_back(query.integer(0));
    if (rc != kDone) return failure(connection);
    histories.push_back(std::move(times));
  }
  // A refused sign-up returns false with nothing written. An admitted one records an attempt under
  // every key.
  if (!admit(histories)) return false;

  for (const std::string& key : keys) {
    auto insert = (*connection)->prepare("INSERT INTO signup_attempts (key, at) VALUES (?, ?)");
    insert.bind(1, key).bind(2, now_ms);
    if (!insert.run()) return failure(connection);
  }
  // Attempts at or before since_ms are dropped for every key.
  auto forget = (*connection)->prepare("DELETE FROM signup_attempts WHERE at <= ?");
  forget.bind(1, since_ms);
  if (!forget.run() || !transaction.commit()) return failure(connection);
  return true;
}

StoreResult<std::optional<QbankImportCounts>> Store::import_questions(
    std::string_view slug, const QbankFile& bank, const QbankImageBytes& image_bytes,
    std::int64_t now_ms) {
  auto connection = database_->acquire();
  if (!connection) return unreachable();
  Connection& db = **connection;
  Transaction transaction(db);
  if (!transaction.begun()) return failure(connection);

  std::int64_t qbank_id = 0;
  {
    // Two imports of one bank take turns.
    auto qbank = db.prepare("SELECT id FROM qbanks WHERE slug = ?",
                            "SELECT id FROM qbanks WHERE slug = ? FOR NO KEY UPDATE");
    qbank.bind(1, slug);
    int rc = qbank.step();
    // An unknown slug gives nothing, with no change made.
    if (rc == kDone) return std::optional<QbankImportCounts>();
    if (rc != kRow) return failure(connection);
    qbank_id = qbank.integer(0);
    qbank.run();
  }

  // Questions are matched by their id; whatever was live and is not in the file retires.
  std::set<std::string, std::less<>> live;
  {
    // Collects the external ids of questions that are not retired. Every question in the file is
    // removed from the set below, so whatever is left after the loop gets retired.
    auto query = db.prepare("SELECT external_id FROM questions WHERE qbank_id = ? AND retired = 0");
    query.bind(1, qbank_id);
    int rc = kRow;
    while ((rc = query.step()) == kRow) live.insert(query.text(0));
    if (rc != kDone) return failure(connection);
  }

  QbankImportCounts counts;
  for (const QbankQuestion& question : bank.questions) {
    std::optional<std::int64_t> stored_id;
    std::array<std::string, kOptionLetters.size()> stored_options;
    {
      auto existing = db.prepare(
          "SELECT id, option_a, option_b, option_c, option_d, option_e FROM questions "
          "WHERE qbank_id = ? AND external_id = ?");
      existing.bind(1, qbank_id).bind(2, question.id);
      int rc = existing.step();
      // A question already stored counts as updated, even if it was retired and comes back now.
      if (rc == kRow) {
        ++counts.updated;
        stored_id = existing.integer(0);
        for (std::size_t i = 0; i < stored_options.size(); ++i) {
          stored_options.at(i) = existing.text(1 + static_cast<int>(i));
        }
      } else if (rc == kDone) {
        ++counts.added;
      } else {
        return failure(connection);
      }
      existing.run();
    }
    live.erase(question.id);
    // Choices are remapped by comparing the stored options with the file's, before the upsert
    // overwrites them.
    if (stored_id) {
      auto moved = option_moves(stored_options, question.options);
      if (moved && !remap_choices(db, *stored_id, *moved)) return failure(connection);
    }

    // On conflict the row keeps its id and is overwritten, and retired goes back to 0.
    auto upsert = db.prepare(
        "INSERT INTO questions (qbank_id, external_id, subject, system, stem, option_a, "
        "option_b, option_c, option_d, option_e, answer, explanation, objective, images, "
        "retired) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 0) "
        "ON CONFLICT (qbank_id, external_id) DO UPDATE SET subject = excluded.subject, "
        "system = excluded.system, stem = excluded.stem, option_a = excluded.option_a, "
        "option_b = excluded.option_b, option_c = excluded.option_c, "
        "option_d = excluded.option_d, option_e = excluded.option_e, "
        "answer = excluded.answer, explanation = excluded.explanation, "
        "objective = excluded.objective, images = excluded.images, retired = 0");
    const std::string answer(1, question.answer);
    // The image names are stored as a JSON array, which the image cleanup below reads with
    // json_each or jsonb_array_elements_text.
    const std::string images = nlohmann::json(question.images).dump();
    upsert.bind(1, qbank_id).bind(2, question.id).bind(3, question.subject);
    upsert.bind(4, question.system).bind(5, question.stem);
    for (std::size_t i = 0; i < question.options.size(); ++i) {
      upsert.bind(6 + static_cast<int>(i), question.options.at(i));
    }
    upsert.bind(11, answer).bind(12, question.explanation).bind(13, question.objective);
    upsert.bind(14, images);
    if (!upsert.run()) return failure(connection);
  }

  for (const std::string& gone : live) {
    auto retire =
        db.prepare("UPDATE questions SET retired = 1 WHERE qbank_id = ? AND external_id = ?");
    retire.bind(1, qbank_id).bind(2, gone);
    if (!retire.run()) return failure(connection);
    ++counts.retired;
  }

  // Articles are written in the same transaction, so they commit with the questions or not at all.
  if (!ArticleStore::write_bank(db, qbank_id, bank)) return failure(connection);

  // One image at a time, so that a bank of many images never sits in memory whole.
  for (const QbankImage& image : bank.images) {
    std::optional<std::string> bytes;
    // With no callback, or no bytes for an image, the whole import fails and nothing commits.
    if (image_bytes) bytes = image_bytes(image);
    if (!bytes) return failure(connection);
    auto put = db.prepare(
        "INSERT INTO qbank_images (qbank_id, name, media_type, size, bytes) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (qbank_id, name) DO UPDATE SET "
        "media_type = excluded.media_type, size = excluded.size, bytes = excluded.bytes");
    put.bind(1, qbank_id).bind(2, image.name).bind(3, image.media_type);
    const std::string& data = *bytes;
    // The size is stored next to the bytes so that qbank_image_version can report it without
    // reading the blob.
    put.bind(4, static_cast<std::int64_t>(data.size()));
    put.bind(5, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    if (!put.run()) return failure(connection);
  }
  // Retired questions keep their images: a learner's review still shows them.
  auto unlisted = db.prepare(
      "DELETE FROM qbank_images WHERE qbank_id = ?1 AND name NOT IN (SELECT listed.value "
      "FROM questions q, json_each(q.images) listed WHERE q.qbank_id = ?1) AND name NOT IN "
      "(SELECT listed.value FROM articles a, json_each(a.images) listed WHERE a.qbank_id = ?1)",
      "DELETE FROM qbank_images WHERE qbank_id = ?1 AND name NOT IN (SELECT listed "
      "FROM questions q, jsonb_array_elements_text(q.images::jsonb) listed "
      "WHERE q.qbank_id = ?1) AND name NOT IN (SELECT listed FROM articles a, "
      "jsonb_array_elements_text(a.images::jsonb) listed WHERE a.qbank_id = ?1)");
  // Deletes the bank's images named by none of its questions, retired ones included, and by none
  // of its articles.
  unlisted.bind(1, qbank_id);
  if (!unlisted.run()) return failure(connection);

  // imported_at only ever grows, also for two imports within one millisecond: it is the
  // version of the bank's images that copies kept in memory are checked against.
  auto content = db.prepare(
      "INSERT INTO qbank_content (qbank_id, sample, imported_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (qbank_id) DO UPDATE SET sample = excluded.sample, "
      "imported_at = MAX(excluded.imported_at, qbank_content.imported_at + 1)",
      "INSERT INTO qbank_content (qbank_id, sample, imported_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (qbank_id) DO UPDATE SET sample = excluded.sample, "
      "imported_at = GREATEST(excluded.imported_at, qbank_content.imported_at + 1)");
  // For example, if the stored imported_at is 1000 and a new import arrives with now_ms 1000, it
  // becomes 1001.
  content.bind(1, qbank_id).bind(2, static_cast<std::int64_t>(bank.sample ? 1 : 0));
  content.bind(3, now_ms);
  if (!content.run() || !transaction.commit()) return failure(connection);
  return std::optional<QbankImportCounts>(counts);
}

StoreResult<std::optional<std::int64_t>> Store::question_count(std::string_view slug) {
  return with_connection(*database_, [&](Connection& db) {
    // Counts every question of the bank, retired ones included. An unknown slug gives nothing, and
    // a bank with no questions gives 0.
    return first_row(
        db,
        "SELECT (SELECT COUNT(*) FROM questions WHERE qbank_id = q.id) FROM qbanks q "
        "WHERE q.slug = ?1",
        [](const Statement& row) { return row.integer(0); }, slug);
  });
}

StoreResult<std::optional<StoredImage>> Store::qbank_image(std::int64_t qbank_id,
                                                           std::string_view name) {
  return with_connection(*database_, [&](Connection& db) {
    // imported_at is 0 when the bank has no content row yet.
    return first_row(
        db,
        "SELECT i.media_type, i.bytes, COALESCE(c.imported_at, 0) "
        "FROM qbank_images i LEFT JOIN qbank_content c ON c.qbank_id = i.qbank_id "
        "WHERE i.qbank_id = ?1 AND i.name = ?2",
        [](const Statement& row) {
          return StoredImage{
              .media_type = row.text(0), .bytes = row.blob(1), .imported_at = row.integer(2)};
        },
        qbank_id, name);
  });
}

StoreResult<std::optional<StoredImageVersion>> Store::qbank_image_version(std::int64_t qbank_id,
                                                                          std::string_view name) {
  return with_connection(*database_, [&](Connection& db) {
    // Selects size instead of bytes, so a version check never loads the image itself.
    return first_row(
        db,
        "SELECT i.media_type, i.size, COALESCE(c.imported_at, 0) "
        "FROM qbank_images i LEFT JOIN qbank_content c ON c.qbank_id = i.qbank_id "
        "WHERE i.qbank_id = ?1 AND i.name = ?2",
        [](const Statement& row) {
          return StoredImageVersion{
              .media_type = row.text(0), .size = row.integer(1), .imported_at = row.integer(2)};
        },
        qbank_id, name);
  });
}

}  // namespace vk::service
