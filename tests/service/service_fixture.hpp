#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log.hpp"
#include "pg_support.hpp"
#include "server.hpp"
#include "settings.hpp"

namespace vk::service::testing {

using nlohmann::json;

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Quick hashes, a free port and no sign-up limit to trip over; everything else as in
// production.
Settings test_settings(const std::filesystem::path& data_dir);

struct Answer {
  int status = 0;  // 0: no answer at all
  json body;       // null when the body is empty or not JSON
  std::string text;
  httplib::Headers headers;

  std::string header(const std::string& name) const;
  std::string code() const { return body.is_object() ? body.value("code", "") : ""; }
  std::string error() const { return body.is_object() ? body.value("error", "") : ""; }
};

// The real server, in this process, on a port of its own.
class RunningService {
 public:
  explicit RunningService(Settings settings);
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  int port() const { return server_->port(); }
  std::string base_url() const { return server_->base_url(); }
  // What the service printed: request lines and verification links.
  std::string output() const;
  // For tests of what the answering path hands the HTTP front.
  Server& server() { return *server_; }

 private:
  std::filesystem::path log_file_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_stream_;
  std::unique_ptr<Log> log_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

struct Person {
  std::string name = "Ada Quill";
  std::string username = "ada_quill";
  std::string email = "ada@example.com";
  std::string password = "correct horse battery";
  int graduation_year = 2026;
  std::string country = "Canada";

  json signup_body() const;
};

inline const std::string kDeviceA = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline const std::string kDeviceB = "0a9b8c7d-6e5f-4a3b-9c2d-1e0f2a3b4c5d";
inline const std::string kStrangersDevice = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";

// Each test gets its own data folder and server; helpers read like a person's actions.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest();

  // Starts (or restarts) the server on the same data folder.
  void start(std::optional<Settings> settings = std::nullopt);
  void stop();

  Answer call(const std::string& method, const std::string& path,
              const std::optional<json>& body = std::nullopt, const std::string& token = "",
              const httplib::Headers& headers = {});
  Answer send_raw(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& content_type, const std::string& token = "");

  // Writes `request` as is over a fresh connection made from `source` (any 127.x.y.z
  // address works on loopback) and reads the answer until the server closes.
  Answer exchange(const std::string& request, const std::string& source = "127.0.0.1");
  Answer log_in_from(const std::string& source, const std::string& email_or_username,
                     const std::string& password, const std::string& device_id = kDeviceA);
  Answer sign_up_from(const std::string& source, const Person& person);

  Answer sign_up(const Person& person);
  // The link of the newest e-mail to this address in the outbox.
  std::string verification_link_for(const std::string& email);
  // Opens the link and presses the one button of the page it shows (a verification or a
  // sign-in link); the last answer.
  Answer open_link(const std::string& link);
  Answer log_in(const std::string& email_or_username, const std::string& password,
                const std::string& device_id = kDeviceA, const std::string& label = "Linux");
  // Sign-up, verification by the mailed link, login: the bearer token.
  std::string signed_in(const Person& person, const std::string& device_id = kDeviceA,
                        const std::string& label = "Linux");

  std::vector<std::filesystem::path> outbox() const;
  // Everything the servers of this test printed, once they are stopped.
  std::string output_of_last_run() const;
  // The store the service of this test uses, opened beside it.
  std::unique_ptr<Store> open_store_beside() const;

  TempDir dir_;
  // The PostgreSQL database of this test, when the tests run on PostgreSQL.
  std::unique_ptr<TestDatabase> database_;
  Settings settings_;
  std::unique_ptr<RunningService> service_;
};

}  // namespace vk::service::testing
