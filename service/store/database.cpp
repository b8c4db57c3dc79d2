/*
 * Implements the SQLite connection and the engine-neutral Statement, Transaction and Database pool
 * that the PostgreSQL connection also plugs into. Database::open checks the file, opens a first
 * SqliteConnection, runs quick_check and the migrations, then parks that connection as idle;
 * open_postgres does the same through the detail functions. acquire lends a Lease from idle_ or
 * opens a new connection below max_connections_, and the Lease's destructor hands it back through
 * give_back, which closes broken or surplus connections. Statements borrow backends cached in
 * their Connection and share its broken_ flag by pointer, so a failed step marks the connection
 * unhealthy. Database errors go to the DatabaseErrorSink, never to the caller.
 */
#include "database.hpp"

#include <algorithm>

#include "database_backends.hpp"
#include "migrations.hpp"

namespace vk::service {

namespace {

// Does nothing when there is no sink or it holds no function; with a handle, SQLite's own last
// error text is appended after the caller's description.
void report(const DatabaseErrorSink* sink, std::string_view what, sqlite3* db) {
  if (sink == nullptr || !*sink) return;
  std::string line(what);
  if (db != nullptr) {
    line += ": ";
    line += sqlite3_errmsg(db);
  }
  (*sink)(line);
}

// Errors after which a connection is not to be trusted again.
bool breaks_connection(int rc) {
  // Extended result codes are switched on at open, so the mask reduces one such as
  // SQLITE_IOERR_WRITE to its primary SQLITE_IOERR before matching; SQLITE_BUSY after the timeout
  // is not listed and leaves the connection usable.
  switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

// The backend behind Statement; broken_ points at the owning SqliteConnection's flag, so an
// unrecoverable step error marks that connection unhealthy.
class SqliteStatement final : public StatementBackend {
 public:
  SqliteStatement(StatementHandle statement, const DatabaseErrorSink* sink, bool* broken)
      : statement_(std::move(statement)), sink_(sink), broken_(broken) {}

  bool bind(int index, std::int64_t value) override {
    return sqlite3_bind_int64(statement_.get(), index, value) == SQLITE_OK;
  }
  bool bind(int index, std::string_view text) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view need not outlive the
    // bind.
    return sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8) == SQLITE_OK;
  }
  bool bind(int index, std::span<const std::uint8_t> blob) override {
    return sqlite3_bind_blob64(statement_.get(), index, blob.data(), blob.size(),
                               SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool bind_real(int index, double value) override {
    return sqlite3_bind_double(statement_.get(), index, value) == SQLITE_OK;
  }
  bool bind_null(int index) override {
    return sqlite3_bind_null(statement_.get(), index) == SQLITE_OK;
  }
  // SQLITE_BUSY, constraint and other errors are reported with the statement's SQL and answered as
  // kStepError; only the codes in breaks_connection also break the connection.
  int step() override {
    int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return kRow;
    if (rc == SQLITE_DONE) return kDone;
    report(sink_, sqlite3_sql(statement_.get()), sqlite3_db_handle(statement_.get()));
    if (breaks_connection(rc)) *broken_ = true;
    return kStepError;
  }
  // Resetting and clearing bindings leaves the cached statement with neither a cursor nor values
  // for its next borrower.
  void reset() override {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
  }
  std::int64_t integer(int column) const override {
    return sqlite3_column_int64(statement_.get(), column);
  }
  double real(int column) const override { return sqlite3_column_double(statement_.get(), column); }
  // The text is read before its length so the size matches the converted UTF-8 bytes; the explicit
  // length keeps embedded NULs, and a NULL column gives an empty string (optional_text tells the
  // two apart).
  std::string text(int column) const override {
    const auto* bytes = sqlite3_column_text(statement_.get(), column);
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
  }
  // A zero-length blob and a NULL both come back as an empty string.
  std::string blob(int column) const override {
    const void* bytes = sqlite3_column_blob(statement_.get(), column);
    if (bytes == nullptr) return {};
    return std::string(static_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
  }
  bool is_null(int column) const override {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
  }
  std::string_view sql() const override { return sqlite3_sql(statement_.get()); }

 private:
  StatementHandle statement_;
  const DatabaseErrorSink* sink_;
  bool* broken_;
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(SqliteHandle db, const DatabaseErrorSink* sink)
      : Connection(sink), db_(std::move(db)) {}

  // NOMUTEX fits the one-thread-at-a-time use of a connection. On a failed open the handle is
  // still closed by SqliteHandle, after its error text has been read; the failure counts as
  // unavailable.
  static StoreResult<std::unique_ptr<SqliteConnection>> open(const std::filesystem::path& file,
                                                             const DatabaseErrorSink* sink,
                                                             bool create) {
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) {
      // Qualified because inside the class the plain name would find the member
      // Connection::report, which takes no handle.
      vk::service::report(sink, "cannot open " + file.string(), db.get());
      return unreachable();
    }
    // From here errors carry extended codes, which breaks_connection masks back down.
    sqlite3_extended_result_codes(db.get(), 1);
    // A writer waits up to 10 seconds for the lock before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db.get(), 10000);
    // SQLite quietly opens a file it may not write read-only; such a handle would fail
    // every write long after the folder is writable again.
    bool read_only = sqlite3_db_readonly(db.get(), "main") == 1;
    auto connection = std::make_unique<SqliteConnection>(std::move(db), sink);
    // Marking a read-only handle broken makes healthy() false at once, so Database::open refuses
    // it and give_back discards it.
    connection->broken_ = read_only;
    // WAL lets readers run beside the one writer. synchronous=FULL makes every commit
    // reach the disk before the answer goes out, so an answered write survives a crash
    // of the process and of the machine alike.
    if (!connection->execute(
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;")) {
      return unreachable();
    }
    return connection;
  }

  Dialect dialect() const override { return Dialect::sqlite; }
  sqlite3* raw() const { return db_.get(); }
  bool healthy() const override { return !broken_; }

  // Copied because sqlite3_exec needs NUL-terminated text; the statements run in order and stop at
  // the first error, whose message SQLite allocates and sqlite3_free releases.
  bool execute(std::string_view sql) override {
    std::string terminated(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_.get(), terminated.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      report(message != nullptr ? std::string_view(message) : "statement failed");
      if (breaks_connection(rc)) broken_ = true;
    }
    sqlite3_free(message);
    return rc == SQLITE_OK;
  }

  // Takes the write lock at BEGIN, so a writer waits under the busy timeout instead of failing at
  // its first write.
  bool begin() override { return execute("BEGIN IMMEDIATE"); }
  bool commit() override { return execute("COMMIT"); }
  // A failed ROLLBACK is only reported; the caller has nothing further to undo.
  void rollback() override { execute("ROLLBACK"); }
  bool lock_rows(std::string_view /*sql*/, std::int64_t /*id*/) override { return true; }
  bool lock_keys(std::span<const std::string> /*keys*/) override { return true; }

 protected:
  // The explicit length means the SQL needs no terminator, and PERSISTENT suits a statement kept
  // in the cache for the connection's life. On failure nothing is cached, so Connection::prepare
  // hands out a Statement whose every step fails, and the next prepare of the text tries again.
  std::unique_ptr<StatementBackend> make_statement(std::string_view sql) override {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      vk::service::report(sink_, "cannot prepare " + std::string(sql), db_.get());
      if (breaks_connection(sqlite3_extended_errcode(db_.get()))) broken_ = true;
      sqlite3_finalize(raw);
      return nullptr;
    }
    return std::make_unique<SqliteStatement>(StatementHandle(raw), sink_, &broken_);
  }

 private:
  // Closed with close_v2 before the base class finalizes the cached statements; SQLite defers the
  // actual close until they are finalized.
  SqliteHandle db_;
  bool broken_ = false;
};

// Applies every migration newer than the file's user_version, each in its own
// transaction together with the version bump, so a crash leaves a whole step or none.
bool migrate_sqlite(Connection& connection, const DatabaseErrorSink* sink) {
  auto all = migrations();
  for (const Migration& migration : all) {
    Transaction transaction(connection);
    if (!transaction.begun()) return false;
    auto version = connection.prepare("PRAGMA user_version");
    if (version.step() != kRow) return false;
    std::int64_t current = version.integer(0);
    version.run();
    if (current > static_cast<std::int64_t>(all.size())) {
      report(sink,
             "database schema version " + std::to_string(current) +
                 " is newer than this service knows (" + std::to_string(all.size()) + ")",
             nullptr);
      return false;
    }
    // Skipping lets the Transaction's destructor roll back the transaction, which has made no
    // changes.
    if (current >= migration.number) continue;
    if (!connection.execute(migration.sql) ||
        !connection.execute("PRAGMA user_version = " + std::to_string(migration.number)) ||
        !transaction.commit()) {
      report(sink, "migration " + std::to_string(migration.number) + " failed", nullptr);
      return false;
    }
  }
  return true;
}

StoreError cannot_start(std::string message) {
  return StoreError{.kind = StoreError::Kind::failed, .message = std::move(message)};
}

}  // namespace

// --- Statement --------------------------------------------------------------------------

Statement::Statement(StatementBackend* statement, const DatabaseErrorSink* sink)
    : statement_(statement), sink_(sink) {}

// A null backend means preparing failed and there is nothing to reset.
Statement::~Statement() {
  if (statement_ != nullptr) statement_->reset();
}

// A failed bind (for example an index beyond the statement's parameters) is remembered rather than
// reported, so chained binds need no checks; the next step reports it and refuses to run.
Statement& Statement::bind(int index, std::int64_t value) {
  if (statement_ == nullptr || !statement_->bind(index, value)) bind_failed_ = true;
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  if (statement_ == nullptr || !statement_->bind(index, text)) bind_failed_ = true;
  return *this;
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
  if (statement_ == nullptr || !statement_->bind(index, blob)) bind_failed_ = true;
  return *this;
}

Statement& Statement::bind_real(int index, double value) {
  if (statement_ == nullptr || !statement_->bind_real(index, value)) bind_failed_ = true;
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (statement_ == nullptr || !statement_->bind_null(index)) bind_failed_ = true;
  return *this;
}

int Statement::step() {
  if (statement_ == nullptr) return kStepError;
  if (bind_failed_) {
    if (sink_ != nullptr && *sink_) {
      (*sink_)("binding a value failed: " + std::string(statement_->sql()));
    }
    return kStepError;
  }
  return statement_->step();
}

// Rows are discarded; true only if stepping ends with kDone, and a bind failure or step error
// yields false.
bool Statement::run() {
  int rc = kRow;
  while (rc == kRow) rc = step();
  return rc == kDone;
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

// --- Connection -------------------------------------------------------------------------

Statement Connection::prepare(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    auto made = make_statement(sql);
    if (!made) return Statement(nullptr, sink_);
    found = statements_.emplace(std::string(sql), std::move(made)).first;
  }
  return Statement(found->second.get(), sink_);
}

void Connection::report(std::string_view line) const {
  if (sink_ != nullptr && *sink_) (*sink_)(line);
}

// --- Transaction ------------------------------------------------------------------------

Transaction::Transaction(Connection& connection) : connection_(connection) {
  // When BEGIN fails, begun_ stays false: commit then returns false and the destructor issues no
  // ROLLBACK.
  begun_ = connection_.begin();
}

Transaction::~Transaction() {
  // Also runs after a failed COMMIT, since finished_ is only set by a successful one.
  if (begun_ && !finished_) connection_.rollback();
}

bool Transaction::commit() {
  if (!begun_ || finished_) return false;
  finished_ = connection_.commit();
  return finished_;
}

// --- Database ---------------------------------------------------------------------------

Database::Lease::Lease(Database& pool, std::unique_ptr<Connection> connection)
    : pool_(pool), connection_(std::move(connection)) {}

Database::Lease::~Lease() {
  if (connection_) pool_.give_back(std::move(connection_));
}

// For PostgreSQL max_idle_ equals max_connections_, so give_back never closes a healthy server
// connection.
Database::Database(Key, DatabaseLocation location, std::size_t max_connections,
                   DatabaseErrorSink sink)
    : location_(std::move(location)),
      max_connections_(max_connections),
      // A PostgreSQL connection is slow to open and its memory is the server's: all stay.
      max_idle_(location_.postgres.empty() ? kMaxIdleSqlite : max_connections),
      sink_(std::move(sink)) {}

// acquire passes create=false: only Database::open may create the file.
StoreResult<std::unique_ptr<Connection>> Database::connect(bool create) {
  if (!location_.postgres.empty()) {
    return detail::open_postgres_connection(location_.postgres, &sink_);
  }
  auto opened = SqliteConnection::open(location_.file, &sink_, create);
  if (!opened) return std::move(opened).take_error();
  return std::unique_ptr<Connection>(std::move(opened).value());
}

StoreResult<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file,
                                                      std::size_t max_connections,
                                                      DatabaseErrorSink sink) {
  const std::string name = file.string();
  const std::string advice =
      "; move it aside (or restore a backup) and start again to begin with an empty one";
  std::error_code ec;
  // file_size is consulted only for an existing file, and a size error sets ec, so only a real
  // size of zero is refused as empty.
  bool exists = std::filesystem::exists(file, ec);
  if (exists && std::filesystem::file_size(file, ec) == 0 && !ec) {
    // An empty file is what a lost or truncated database looks like; starting on it
    // would answer as if every account had gone.
    return cannot_start(name + " is empty where a database was expected" + advice);
  }
  auto database =
      std::make_unique<Database>(Key{}, DatabaseLocation{.file = file},
                                 std::max<std::size_t>(1, max_connections), std::move(sink));
  // Created only when missing, so an existing but damaged file is never replaced.
  auto first = SqliteConnection::open(file, &database->sink_, /*create=*/!exists);
  if (!first) {
    return cannot_start("cannot open " + name + " as a database (see the messages above)" +
                        (exists ? advice : ""));
  }
  if (exists) {
    std::string verdict;
    {
      // Scoped so the Statement is reset before migration. A sound file answers a single "ok" row;
      // a step error puts SQLite's message in the verdict, and a second row after "ok" counts as
      // unsound.
      auto check = first.value()->prepare("PRAGMA quick_check");
      int rc = check.step();
      verdict = rc == kRow ? check.text(0) : sqlite3_errmsg(first.value()->raw());
      if (rc == kRow && verdict == "ok" && check.step() != kDone) {
        verdict = std::string("more than one answer");
      }
    }
    if (verdict != "ok") {
      return cannot_start(name + " is not a sound database (" + verdict + ")" + advice);
    }
  }
  // False when the file opened read-only or the check hit an error that broke the connection.
  if (!first.value()->healthy()) return cannot_start(name + " cannot be written");
  if (!migrate_sqlite(*first.value(), &database->sink_)) {
    return cannot_start("cannot bring " + name + " up to date (see the messages above)");
  }
  database->idle_.push_back(std::move(first).value());
  database->open_count_ = 1;
  return database;
}

StoreResult<std::unique_ptr<Database>> Database::open_postgres(std::string_view conninfo,
                                                               std::size_t max_connections,
                                                               DatabaseErrorSink sink) {
  // The redacted form keeps passwords out of every message built from name.
  const std::string name = "the PostgreSQL database " + redact_conninfo(conninfo);
  auto database =
      std::make_unique<Database>(Key{}, DatabaseLocation{.postgres = std::string(conninfo)},
                                 std::max<std::size_t>(1, max_connections), std::move(sink));
  auto first = detail::open_postgres_connection(conninfo, &database->sink_);
  if (!first) return cannot_start("cannot connect to " + name + " (see the messages above)");
  if (!detail::migrate_postgres(*first.value(), &database->sink_)) {
    return cannot_start("cannot bring " + name + " up to date (see the messages above)");
  }
  database->idle_.push_back(std::move(first).value());
  database->open_count_ = 1;
  return database;
}

// Reuses the most recently returned idle connection first. Example: with a cap of 2 and both lent
// out, a third caller waits until a give_back notifies it.
std::optional<Database::Lease> Database::acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || open_count_ < max_connections_; });
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return std::optional<Lease>(std::in_place, *this, std::move(connection));
  }
  // The slot is reserved before unlocking, so other callers cannot exceed the cap while the slow
  // connect runs outside the lock; a failed connect releases it and wakes one waiter to try.
  ++open_count_;
  lock.unlock();
  auto opened = connect(/*create=*/false);
  if (!opened) {
    std::lock_guard relock(mutex_);
    --open_count_;
    returned_.notify_one();
    return std::nullopt;
  }
  return std::optional<Lease>(std::in_place, *this, std::move(opened).value());
}

std::size_t Database::open_connections() {
  std::lock_guard lock(mutex_);
  return open_count_;
}

// Example with SQLite and a cap of 8: when all eight come back, four stay idle (kMaxIdleSqlite)
// and four are closed, leaving open_count_ at 4.
void Database::give_back(std::unique_ptr<Connection> connection) {
  bool healthy = connection->healthy();
  if (!healthy) {
    connection.reset();  // closed outside the lock; the next user opens afresh
  }
  std::unique_ptr<Connection> surplus;
  {
    std::lock_guard lock(mutex_);
    if (healthy) {
      if (idle_.size() < max_idle_) {
        idle_.push_back(std::move(connection));
      } else {
        surplus = std::move(connection);
        --open_count_;
      }
    } else {
      --open_count_;
    }
  }
  // Wakes one waiter in every case: it may take the idle connection or use the freed slot.
  returned_.notify_one();
  surplus.reset();  // closed outside the lock, after a waiter may already open another
}

// A failure on a broken connection is reported as unavailable rather than failed.
StoreError failure(const Connection& connection) {
  return StoreError{.kind = connection.healthy() ? StoreError::Kind::failed
                                                 : StoreError::Kind::unavailable};
}

// With no lease, no connection could be had, which is unavailable.
StoreError failure(const std::optional<Database::Lease>& lease) {
  return lease ? failure(**lease) : unreachable();
}

StoreError unreachable() { return StoreError{.kind = StoreError::Kind::unavailable}; }

}  // namespace vk::service
