#include "pg_support.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vk::service::testing {

namespace {

const std::string kScript = VK_PG_CLUSTER_SCRIPT;

void run_script(const std::string& action, const std::string& dir) {
  const std::string command = kScript + " " + action + " '" + dir + "'";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("PostgreSQL for the tests: '" + command +
                             "' failed (its reason is printed above)");
  }
}

std::string new_cluster_dir() {
  std::string pattern = "/tmp/vk-pg-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// One cluster for this whole program when CTest gave none; stopped at exit.
struct ProgramCluster {
  std::unique_ptr<PgCluster> cluster;
};
ProgramCluster& program_cluster() {
  static ProgramCluster instance;
  return instance;
}

std::string shared_socket_dir() {
  if (auto given = env("VK_TEST_PG_SOCKET"); !given.empty()) return given;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto& program = program_cluster();
  if (!program.cluster) program.cluster = std::make_unique<PgCluster>();
  return program.cluster->socket_dir();
}

std::string admin_conninfo(const std::string& socket_dir, const std::string& database) {
  return "host=" + socket_dir + " user=postgres dbname=" + database;
}

std::string run_sql(const std::string& conninfo, const std::string& sql) {
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(conninfo.c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) return PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(conn.get(), sql.c_str()), PQclear);
  auto status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
  return PQresultErrorMessage(result.get());
}

}  // namespace

bool testing_postgres() {
  return !env("VK_TEST_PG_SOCKET").empty() || env("VK_TEST_STORE") == "postgres";
}

PgCluster::PgCluster() : dir_(new_cluster_dir()) {
  try {
    run_script("start", dir_);
  } catch (...) {
    run_script("stop", dir_);
    throw;
  }
}

PgCluster::~PgCluster() {
  try {
    run_script("stop", dir_);
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor reports nothing more
  }
}

void PgCluster::halt() { run_script("halt", dir_); }
void PgCluster::resume() { run_script("resume", dir_); }

TestDatabase::TestDatabase(const PgCluster* cluster)
    : socket_dir_(cluster != nullptr ? cluster->socket_dir() : shared_socket_dir()) {
  static std::atomic<int> counter = 0;
  name_ = "vk_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::string error = run_sql(admin_conninfo(socket_dir_, "postgres"),
                              "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
  if (!error.empty()) throw std::runtime_error("cannot create the test database: " + error);
  conninfo_ = admin_conninfo(socket_dir_, name_);
}

TestDatabase::~TestDatabase() {
  (void)run_sql(admin_conninfo(socket_dir_, "postgres"),
                "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

std::string TestDatabase::execute(const std::string& sql) const { return run_sql(conninfo_, sql); }

}  // namespace vk::service::testing
