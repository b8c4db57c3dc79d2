#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clock.hpp"
#include "http_front.hpp"
#include "passwords.hpp"
#include "project_settings.hpp"
#include "rate_limit.hpp"
#include "study.hpp"

namespace vk::service {

inline constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// Everything an instance is started with; the command line fills it in.
struct Settings {
  std::string host = std::string(project::kLoopbackHost);
  int port = project::kServicePort;  // 0: any free port
  std::filesystem::path data_dir;
  // A libpq connection string: the store is that PostgreSQL database instead of the
  // SQLite file in data_dir (which still holds the outbox).
  std::string database;
  unsigned database_connections = 8;  // PostgreSQL connections at most
  bool auto_verify = false;
  std::vector<std::string> allowed_origins;  // besides the app origin
  std::string public_url;                    // empty: http://HOST:PORT as bound
  HashParams hash_params = kDefaultHashParams;
  LoginLimit login_limit;
  SignupLimit signup_limit;
  TestLimit test_limit;
  std::int64_t time_per_question_ms = kTimePerQuestionMs;  // of a timed block
  std::int64_t session_ttl_ms = 30 * kDayMs;
  std::int64_t verification_ttl_ms = 7 * kDayMs;
  unsigned threads = 4;   // I/O threads, which also answer reads
  unsigned workers = 16;  // threads that answer everything else
  HttpLimits http_limits;
  // Milliseconds since the epoch for the study clock and the accounts' limits, links and
  // sessions; empty: the system's. Tests set it so that a timed test's 90 s per question,
  // or a sign-in limit's minutes, pass without waiting.
  WallClock clock;
};

}  // namespace vk::service
