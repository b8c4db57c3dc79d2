#pragma once

#include <sqlite3.h>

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

#include "api_error.hpp"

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
// message says more only for a start that cannot go on.
struct StoreError {
  std::string message;
};
template <class T>
using StoreResult = Result<T, StoreError>;
using StoreStatus = StoreResult<Done>;

// Where SQLite's own error texts go: the operator's log, never a response.
using DatabaseErrorSink = std::function<void(std::string_view)>;

// A prepared statement borrowed from a connection's cache; values are bound by
// position (from 1), and the statement is reset for its next user on destruction.
// Every value reaches SQL only through binding.
class Statement {
 public:
  Statement(sqlite3_stmt* statement, const DatabaseErrorSink* sink, bool* broken);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::span<const std::uint8_t> blob);
  Statement& bind_null(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code (logged).
  int step();
  // Steps to the end; false on any error.
  bool run();

  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::string blob(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3_stmt* statement_;
  const DatabaseErrorSink* sink_;
  bool* broken_;
  bool bind_failed_ = false;
};

// One SQLite connection, used by one thread at a time, with its prepared statements
// cached by their SQL text.
class Connection {
  struct Key {
    explicit Key() = default;
  };

 public:
  Connection(Key, SqliteHandle db, const DatabaseErrorSink* sink);
  // `create`: make the file when it is missing (only the first connection at start may).
  static StoreResult<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                       const DatabaseErrorSink* sink,
                                                       bool create = false);

  Statement prepare(std::string_view sql);
  // Runs several statements with no values (schema scripts, pragmas, transactions).
  bool execute(std::string_view sql);
  sqlite3* raw() const { return db_.get(); }
  // False once the connection was opened read-only or met an error that SQLite does not
  // recover from on the same handle (read-only, I/O, corruption): a pool must not lend
  // it again, or a passing fault would outlive its cause.
  bool healthy() const { return !broken_; }

 private:
  SqliteHandle db_;
  const DatabaseErrorSink* sink_;
  bool broken_ = false;
  std::map<std::string, StatementHandle, std::less<>> statements_;
};

// BEGIN IMMEDIATE, so that writers queue on the lock up front instead of failing
// halfway through; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return begun_; }
  bool commit();

 private:
  Connection& connection_;
  bool begun_ = false;
  bool finished_ = false;
};

// A small pool of connections to one database file in WAL mode: readers run side by
// side, writers take turns (busy timeout instead of errors).
class Database {
  struct Key {
    explicit Key() = default;
  };

 public:
  Database(Key, std::filesystem::path file, std::size_t max_connections, DatabaseErrorSink sink);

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

  // Blocks while every connection is lent out; nothing when a new one cannot be opened.
  std::optional<Lease> acquire();

 private:
  void give_back(std::unique_ptr<Connection> connection);

  std::filesystem::path file_;
  std::size_t max_connections_;
  DatabaseErrorSink sink_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_count_ = 0;
};

}  // namespace vk::service
