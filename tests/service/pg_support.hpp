#pragma once

#include <filesystem>
#include <string>

namespace vk::service::testing {

// The store the service tests run on. PostgreSQL when VK_TEST_PG_SOCKET names the
// socket folder of a running cluster (CTest starts one for the "postgres." tests) or
// VK_TEST_STORE is "postgres" (this program then starts a cluster of its own); SQLite
// otherwise.
bool testing_postgres();

// A cluster of this test's own, for what must not disturb the shared one (stopping
// it). Removed with its data when destroyed; throws with the reason when it cannot start.
class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  const std::string& socket_dir() const { return dir_; }
  // As a crash of the server would, and back again with the same data.
  void halt();
  void resume();

 private:
  std::string dir_;
};

// A fresh, empty database on the shared cluster (or on `cluster`), dropped afterwards.
class TestDatabase {
 public:
  explicit TestDatabase(const PgCluster* cluster = nullptr);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // A libpq connection string for it.
  const std::string& conninfo() const { return conninfo_; }
  // Runs SQL as the cluster's superuser in this database; the error text, empty on success.
  std::string execute(const std::string& sql) const;

 private:
  std::string socket_dir_;
  std::string name_;
  std::string conninfo_;
};

}  // namespace vk::service::testing
