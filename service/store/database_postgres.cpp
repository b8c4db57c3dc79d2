// PostgreSQL behind Database, through libpq. Statements are written once with SQLite's
// placeholders (?N); each text is translated to $N when first prepared, and values are
// always sent apart from it.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "database_backends.hpp"
#include "migrations.hpp"

namespace vk::service {

namespace {

// Type ids from PostgreSQL's catalog (pg_type.dat); they never change.
constexpr Oid kInt8 = 20;
constexpr Oid kText = 25;
constexpr Oid kBytea = 17;
constexpr Oid kFloat8 = 701;

struct PgCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgHandle = std::unique_ptr<PGconn, PgCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// `?N` becomes `$N` and a bare `?` the next number, as SQLite counts them; quoted text
// and comments are left alone.
std::string translate_placeholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  int highest = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      std::size_t end = sql.find(c, i + 1);
      if (end == std::string_view::npos) end = sql.size() - 1;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size() - 1;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '?') {
      std::size_t digits = i + 1;
      while (digits < sql.size() && sql[digits] >= '0' && sql[digits] <= '9') ++digits;
      int number = digits > i + 1
                       ? std::atoi(std::string(sql.substr(i + 1, digits - i - 1)).c_str())
                       : highest + 1;
      highest = std::max(highest, number);
      out += '$';
      out += std::to_string(number);
      i = digits - 1;
    } else {
      out += c;
    }
  }
  return out;
}

int count_parameters(std::string_view translated) {
  int highest = 0;
  for (std::size_t i = 0; i < translated.size(); ++i) {
    if (translated[i] != '$') continue;
    std::size_t digits = i + 1;
    while (digits < translated.size() && translated[digits] >= '0' && translated[digits] <= '9') {
      ++digits;
    }
    if (digits > i + 1) {
      highest = std::max(highest,
                         std::atoi(std::string(translated.substr(i + 1, digits - i - 1)).c_str()));
    }
  }
  return highest;
}

// libpq's messages span lines; the operator's log keeps one line per event.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class PgConnection;

class PgStatement final : public StatementBackend {
 public:
  PgStatement(PgConnection& connection, std::string_view sql)
      : connection_(connection), sql_(sql), translated_(translate_placeholders(sql)) {
    params_.resize(static_cast<std::size_t>(count_parameters(translated_)));
  }

  bool bind(int index, std::int64_t value) override {
    return set(index, Param{.type = kInt8, .value = std::to_string(value)});
  }
  bool bind(int index, std::string_view text) override {
    return set(index, Param{.type = kText, .value = std::string(text)});
  }
  bool bind(int index, std::span<const std::uint8_t> blob) override {
    return set(
        index,
        Param{.type = kBytea, .value = std::string(blob.begin(), blob.end()), .binary = true});
  }
  bool bind_null(int index) override { return set(index, Param{.null = true}); }
  bool bind_real(int index, double value) override {
    // 17 significant digits name exactly one double, so the server stores this one.
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.17g", value);
    return set(index, Param{.type = kFloat8, .value = text.data()});
  }

  int step() override;
  void reset() override {
    result_.reset();
    row_ = -1;
    for (Param& param : params_) param = Param{.null = true};
  }
  std::int64_t integer(int column) const override {
    const char* value = PQgetvalue(result_.get(), row_, column);
    // Comparisons and EXISTS come back as booleans, which SQLite gives as 0 and 1.
    if (value[0] == 't' && value[1] == '\0') return 1;
    if (value[0] == 'f' && value[1] == '\0') return 0;
    return std::strtoll(value, nullptr, 10);
  }
  double real(int column) const override {
    return std::strtod(PQgetvalue(result_.get(), row_, column), nullptr);
  }
  std::string text(int column) const override {
    return std::string(PQgetvalue(result_.get(), row_, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
  }
  std::string blob(int column) const override {
    // Results come in text form, where bytea is escaped; libpq undoes it.
    std::size_t size = 0;
    std::unique_ptr<unsigned char, decltype(&PQfreemem)> bytes(
        PQunescapeBytea(
            reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row_, column)), &size),
        &PQfreemem);
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes.get()), size);
  }
  bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }
  std::string_view sql() const override { return sql_; }

 private:
  struct Param {
    Oid type = 0;  // 0: let the server infer it (a NULL)
    std::string value = {};
    bool null = false;
    bool binary = false;
  };

  bool set(int index, Param param) {
    if (index < 1 || static_cast<std::size_t>(index) > params_.size()) return false;
    params_[static_cast<std::size_t>(index) - 1] = std::move(param);
    return true;
  }

  PgConnection& connection_;
  std::string sql_;
  std::string translated_;
  std::vector<Param> params_;
  ResultHandle result_;
  int row_ = -1;
};

class PgConnection final : public Connection {
 public:
  PgConnection(PgHandle conn, const DatabaseErrorSink* sink)
      : Connection(sink), conn_(std::move(conn)) {}

  Dialect dialect() const override { return Dialect::postgres; }
  PGconn* raw() const { return conn_.get(); }
  bool healthy() const override { return !broken_ && PQstatus(conn_.get()) == CONNECTION_OK; }

  bool execute(std::string_view sql) override {
    ResultHandle result(PQexec(conn_.get(), std::string(sql).c_str()));
    return check(result.get(), sql);
  }

  bool begin() override { return execute("BEGIN"); }
  // A transaction that met an error answers COMMIT with ROLLBACK and no error: only the
  // command tag tells that nothing was kept.
  bool commit() override {
    ResultHandle result(PQexec(conn_.get(), "COMMIT"));
    if (!check(result.get(), "COMMIT")) return false;
    if (std::string_view(PQcmdStatus(result.get())) != "COMMIT") {
      report("COMMIT: the transaction had failed and was rolled back");
      return false;
    }
    return true;
  }
  void rollback() override { execute("ROLLBACK"); }

  bool lock_rows(std::string_view sql, std::int64_t id) override {
    auto lock = prepare(sql);
    lock.bind(1, id);
    return lock.run();
  }
  // Advisory locks on the keys' hashes, taken in one order so that two transactions
  // never wait on each other; a collision only makes two keys take turns.
  bool lock_keys(std::span<const std::string> keys) override {
    std::set<std::string_view> ordered(keys.begin(), keys.end());
    for (std::string_view key : ordered) {
      auto lock = prepare("SELECT pg_advisory_xact_lock(hashtextextended(?1, 0))");
      lock.bind(1, key);
      if (!lock.run()) return false;
    }
    return true;
  }

  // Reports a failed result; a lost connection, or a server going down, breaks this one.
  bool check(const PGresult* result, std::string_view what) {
    ExecStatusType status = PQresultStatus(result);
    if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) return true;
    std::string line(what);
    line += ": ";
    line += result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_.get());
    report(one_line(line));
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string_view sqlstate = state != nullptr ? state : "";
    // An error without a SQLSTATE is libpq's own: the connection is gone (PQstatus may
    // not know yet). Class 08 is a connection failure; 57P01 to 57P03 a server shutting
    // down or starting.
    if (PQstatus(conn_.get()) != CONNECTION_OK || sqlstate.empty() || sqlstate.starts_with("08") ||
        sqlstate.starts_with("57P")) {
      broken_ = true;
    }
    return false;
  }

  // The server's name for this text with these value types, prepared on first use.
  std::optional<std::string> prepared(std::string_view translated, std::span<const Oid> types) {
    std::string key(translated);
    key += '\0';
    for (Oid type : types) {
      key += std::to_string(type);
      key += ',';
    }
    auto found = names_.find(key);
    if (found != names_.end()) return found->second;
    std::string name(1, 's');
    name += std::to_string(names_.size() + 1);
    ResultHandle result(PQprepare(conn_.get(), name.c_str(), std::string(translated).c_str(),
                                  static_cast<int>(types.size()), types.data()));
    if (!check(result.get(), translated)) return std::nullopt;
    names_.emplace(std::move(key), name);
    return name;
  }

 protected:
  std::unique_ptr<StatementBackend> make_statement(std::string_view sql) override {
    return std::make_unique<PgStatement>(*this, sql);
  }

 private:
  PgHandle conn_;
  bool broken_ = false;
  std::map<std::string, std::string> names_;
};

int PgStatement::step() {
  if (result_) {
    ++row_;
  } else {
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& param : params_) {
      types.push_back(param.type);
      values.push_back(param.null ? nullptr : param.value.c_str());
      lengths.push_back(static_cast<int>(param.value.size()));
      formats.push_back(param.binary ? 1 : 0);
    }
    auto name = connection_.prepared(translated_, types);
    if (!name) return kStepError;
    ResultHandle result(PQexecPrepared(connection_.raw(), name->c_str(),
                                       static_cast<int>(params_.size()), values.data(),
                                       lengths.data(), formats.data(), 0));
    if (!connection_.check(result.get(), sql_)) return kStepError;
    result_ = std::move(result);
    row_ = 0;
  }
  return row_ < PQntuples(result_.get()) ? kRow : kDone;
}

void ignore_notice(void* /*arg*/, const char* /*message*/) {}

// One migration in its own transaction with the version bump, so a crash leaves a whole
// step or none.
bool migrate_step(Connection& connection, const Migration& migration, std::size_t known,
                  const DatabaseErrorSink* sink) {
  auto fail = [&](const std::string& line) {
    if (sink != nullptr && *sink) (*sink)(line);
    return false;
  };
  Transaction transaction(connection);
  if (!transaction.begun()) return false;
  // Services starting side by side on one database take turns here.
  if (!connection.execute("SELECT pg_advisory_xact_lock(7063947214)")) return false;
  auto version = connection.prepare("SELECT version FROM schema_version");
  if (version.step() != kRow) return fail("the schema_version table has no row");
  std::int64_t current = version.integer(0);
  version.run();
  if (current > static_cast<std::int64_t>(known)) {
    return fail("database schema version " + std::to_string(current) +
                " is newer than this service knows (" + std::to_string(known) + ")");
  }
  if (current >= migration.number) return true;
  auto bump = connection.prepare("UPDATE schema_version SET version = ?1");
  bump.bind(1, std::int64_t{migration.number});
  if (!connection.execute(migration.postgres_sql) || !bump.run() || !transaction.commit()) {
    return fail("migration " + std::to_string(migration.number) + " failed");
  }
  return true;
}

}  // namespace

namespace detail {

StoreResult<std::unique_ptr<Connection>> open_postgres_connection(std::string_view conninfo,
                                                                  const DatabaseErrorSink* sink) {
  // A connection string of its own may set a longer wait; an unreachable server must not
  // hold a request for libpq's default of forever.
  const std::string dbname(conninfo);
  const std::array<const char*, 4> keys = {"connect_timeout", "dbname", "client_encoding", nullptr};
  const std::array<const char*, 4> values = {"5", dbname.c_str(), "UTF8", nullptr};
  PgHandle conn(PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    if (sink != nullptr && *sink) {
      std::string line = "cannot connect to PostgreSQL (" + redact_conninfo(conninfo) + ")";
      if (conn) {
        line += ": ";
        line += PQerrorMessage(conn.get());
      }
      (*sink)(one_line(line));
    }
    return unreachable();
  }
  PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
  auto connection = std::make_unique<PgConnection>(std::move(conn), sink);
  // Times are compared as numbers, never as server dates; the one setting that matters
  // is that statements see each other's commits (READ COMMITTED, the default).
  if (!connection->execute("SET default_transaction_isolation = 'read committed'")) {
    return unreachable();
  }
  return std::unique_ptr<Connection>(std::move(connection));
}

bool migrate_postgres(Connection& connection, const DatabaseErrorSink* sink) {
  {
    Transaction transaction(connection);
    if (!transaction.begun() || !connection.execute("SELECT pg_advisory_xact_lock(7063947214)") ||
        !connection.execute("CREATE TABLE IF NOT EXISTS schema_version (version bigint NOT NULL); "
                            "INSERT INTO schema_version (version) SELECT 0 WHERE NOT EXISTS "
                            "(SELECT 1 FROM schema_version)") ||
        !transaction.commit()) {
      return false;
    }
  }
  auto all = migrations();
  for (const Migration& migration : all) {
    if (!migrate_step(connection, migration, all.size(), sink)) return false;
  }
  return true;
}

}  // namespace detail

bool is_postgres_conninfo(std::string_view text) {
  if (!text.starts_with("postgres://") && !text.starts_with("postgresql://") &&
      text.find('=') == std::string_view::npos) {
    return false;
  }
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(text).c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return false;
  PQconninfoFree(options);
  return true;
}

std::string redact_conninfo(std::string_view conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(conninfo).c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return "(a connection string libpq cannot read)";
  std::string shown;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    std::string_view keyword = option->keyword;
    // Only what names the place: never the password, nor anything else.
    if (keyword != "host" && keyword != "hostaddr" && keyword != "port" && keyword != "dbname" &&
        keyword != "user") {
      continue;
    }
    if (!shown.empty()) shown += ' ';
    shown += std::string(keyword) + "=" + option->val;
  }
  PQconninfoFree(options);
  return shown.empty() ? "(defaults)" : shown;
}

}  // namespace vk::service
