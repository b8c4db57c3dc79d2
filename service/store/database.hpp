#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace vk::service {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A failure of the store. Its details went to the error sink where it happened; the
// message says more only for a start that cannot go on. The kind is all a caller needs to
// decide what the failure means for it.
struct StoreError {
  enum class Kind {
    unavailable,  // the database cannot be reached or used for the moment
    conflict,     // the change collides with what is stored
    failed,       // anything else
  };
  Kind kind = Kind::failed;
  std::string message = {};
};
template <class T>
using StoreResult = Result<T, StoreError>;
using StoreStatus = StoreResult<Done>;

// Where the database's own error texts go: the operator's log, never a response.
using DatabaseErrorSink = std::function<void(std::string_view)>;

// What Statement::step() answers, whichever database is behind it.
inline constexpr int kRow = 100;
inline constexpr int kDone = 101;
inline constexpr int kStepError = 1;

enum class Dialect { sqlite, postgres };

// One prepared statement of one connection, cached by its SQL text; what a Statement
// lends out.
class StatementBackend {
 public:
  virtual ~StatementBackend() = default;
  virtual bool bind(int index, std::int64_t value) = 0;
  virtual bool bind(int index, std::string_view text) = 0;
  virtual bool bind(int index, std::span<const std::uint8_t> blob) = 0;
  virtual bool bind_null(int index) = 0;
  // A double, kept exactly: read back with real() it is the same number.
  virtual bool bind_real(int index, double value) = 0;
  virtual int step() = 0;
  // Ready for the next user: no result, no values.
  virtual void reset() = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual std::string blob(int column) const = 0;
  virtual bool is_null(int column) const = 0;
  virtual std::string_view sql() const = 0;
};

// A prepared statement borrowed from a connection's cache; values are bound by
// position (from 1), and the statement is reset for its next user on destruction.
// Every value reaches SQL only through binding.
class Statement {
 public:
  Statement(StatementBackend* statement, const DatabaseErrorSink* sink);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::span<const std::uint8_t> blob);
  Statement& bind_null(int index);
  Statement& bind_real(int index, double value);

  // kRow, kDone or kStepError (logged).
  int step();
  // Steps to the end; false on any error.
  bool run();

  std::int64_t integer(int column) const { return statement_->integer(column); }
  double real(int column) const { return statement_->real(column); }
  std::string text(int column) const { return statement_->text(column); }
  // Bytes as stored, in a string for want of a better owner.
  std::string blob(int column) const { return statement_->blob(column); }
  std::optional<std::string> optional_text(int column) const;
  bool is_null(int column) const { return statement_->is_null(column); }

 private:
  StatementBackend* statement_;
  const DatabaseErrorSink* sink_;
  bool bind_failed_ = false;
};

// One connection, used by one thread at a time, with its prepared statements cached by
// their SQL text.
class Connection {
 public:
  virtual ~Connection() = default;

  virtual Dialect dialect() const = 0;
  Statement prepare(std::string_view sql);
  // The same statement in each dialect, for the few places where they differ.
  Statement prepare(std::string_view sqlite, std::string_view postgres) {
    return prepare(dialect() == Dialect::sqlite ? sqlite : postgres);
  }
  // Runs several statements with no values (schema scripts, transactions).
  virtual bool execute(std::string_view sql) = 0;
  // False once the connection met an error it does not recover from (SQLite: read-only,
  // I/O, corruption; PostgreSQL: a lost connection): a pool must not lend it again, or
  // a passing fault would outlive its cause.
  virtual bool healthy() const = 0;

  // What Transaction asks of the database.
  virtual bool begin() = 0;
  virtual bool commit() = 0;
  virtual void rollback() = 0;
  // Holds the rows `sql` (a SELECT … FOR NO KEY UPDATE with ?1 = `id`) selects, or
  // every one of `keys`, until the transaction ends. SQLite's BEGIN IMMEDIATE has
  // already serialised every writer, so there these do nothing.
  virtual bool lock_rows(std::string_view sql, std::int64_t id) = 0;
  virtual bool lock_keys(std::span<const std::string> keys) = 0;

 protected:
  explicit Connection(const DatabaseErrorSink* sink) : sink_(sink) {}
  virtual std::unique_ptr<StatementBackend> make_statement(std::string_view sql) = 0;
  void report(std::string_view line) const;

  const DatabaseErrorSink* sink_;

 private:
  std::map<std::string, std::unique_ptr<StatementBackend>, std::less<>> statements_;
};

// SQLite: BEGIN IMMEDIATE, so that writers queue on the lock up front instead of
// failing halfway through. PostgreSQL: READ COMMITTED, where a transaction whose
// decision depends on what it read takes its locks first (Transaction::lock_* or a
// SELECT … FOR NO KEY UPDATE of the row it decides on), and every later statement sees
// what the previous holder committed. Locks rather than SERIALIZABLE with retries: each
// rule is one read-decide-write on a row or key known up front, so waiting costs what
// SQLite's single writer costs, no request ever fails on a conflict, and the store's
// operations keep their plain shape, without a retry loop around the callbacks they run.
// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return begun_; }
  bool commit();
  bool lock_rows(std::string_view sql, std::int64_t id) {
    return begun_ && connection_.lock_rows(sql, id);
  }
  bool lock_keys(std::span<const std::string> keys) {
    return begun_ && connection_.lock_keys(keys);
  }

 private:
  Connection& connection_;
  bool begun_ = false;
  bool finished_ = false;
};

// Where a store lives: a SQLite file, or a PostgreSQL server named by a libpq connection
// string ("postgres://…", "postgresql://…" or "key=value …").
struct DatabaseLocation {
  std::filesystem::path file = {};
  std::string postgres = {};
};

// A small pool of connections. SQLite: one file in WAL mode, readers side by side,
// writers take turns (busy timeout instead of errors). PostgreSQL: a fixed number of
// server connections, opened on demand.
class Database {
  struct Key {
    explicit Key() = default;
  };

 public:
  Database(Key, DatabaseLocation location, std::size_t max_connections, DatabaseErrorSink sink);

  class Lease {
   public:
    Lease(Database& pool, std::unique_ptr<Connection> connection);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection* operator->() const { return connection_.get(); }
    Connection& operator*() const { return *connection_; }

   private:
    Database& pool_;
    std::unique_ptr<Connection> connection_;
  };

  // Opens the file and brings its schema up to date. A missing file is created; an empty
  // or damaged one is refused (with the reason in the error), never replaced.
  static StoreResult<std::unique_ptr<Database>> open(const std::filesystem::path& file,
                                                     std::size_t max_connections,
                                                     DatabaseErrorSink sink);
  // Connects to the server and brings its schema up to date.
  static StoreResult<std::unique_ptr<Database>> open_postgres(std::string_view conninfo,
                                                              std::size_t max_connections,
                                                              DatabaseErrorSink sink);

  // Blocks while every connection is lent out; nothing when a new one cannot be opened.
  std::optional<Lease> acquire();

  // Connections open now, lent out or idle.
  std::size_t open_connections();

  // Idle SQLite connections kept open at most. Each holds its own schema, statements and
  // page cache (a few hundred KB), so a crowd that once had every connection busy must not
  // leave them all open; a few stay ready for the next requests.
  static constexpr std::size_t kMaxIdleSqlite = 4;

 private:
  StoreResult<std::unique_ptr<Connection>> connect(bool create);
  void give_back(std::unique_ptr<Connection> connection);

  DatabaseLocation location_;
  std::size_t max_connections_;
  std::size_t max_idle_;
  DatabaseErrorSink sink_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_count_ = 0;
};

// The error of a statement or transaction that failed on `connection`: unavailable once
// the connection is broken (the database went away, or its file cannot be written), since
// then the failure is the database's absence and not the request's fault.
StoreError failure(const Connection& connection);
StoreError failure(const std::optional<Database::Lease>& lease);
// No connection could be had.
StoreError unreachable();

// The connection string as it may be shown: any password replaced by "***".
std::string redact_conninfo(std::string_view conninfo);

// Whether `text` is a connection string libpq reads: "postgres://…", "postgresql://…" or
// "key=value …".
bool is_postgres_conninfo(std::string_view text);

}  // namespace vk::service
