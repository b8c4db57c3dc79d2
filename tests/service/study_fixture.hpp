#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service_fixture.hpp"

namespace vk::service::testing {

// A service whose clock the test moves, with a small bank of four questions in
// tarnwick-step-1 (the other sample banks as shipped):
//
//   q1  pharmacology  cardiovascular  key A
//   q2  pharmacology  renal-urinary   key B
//   q3  pathology     cardiovascular  key C
//   q4  physiology    renal-urinary   key D
//
// Each question's stem is "Stem qN" and its explanation "Why qN", so a test can tell
// which question an item holds and whether a key left the service.
class StudyTest : public ServiceTest {
 protected:
  static constexpr std::int64_t kStart = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

  StudyTest();

  // Imports the bank, starts the service, signs `learner` in and adds tarnwick-step-1.
  std::string learner_in(const Person& learner);
  void add_qbank(const std::string& token, const std::string& slug);
  void advance(std::int64_t ms) { clock_->fetch_add(ms); }
  std::int64_t now() const { return clock_->load(); }

  Answer create(const std::string& token, const json& body,
                const std::string& slug = "tarnwick-step-1");
  // A new test's id; every member of the body not given is the default (tutor, all, 40).
  std::string new_test(const std::string& token, json body = json::object());
  // Question name ("q1"…) per item number, read from the stems.
  std::map<int, std::string> questions_of(const std::string& token, const std::string& test);
  // The item number that holds `question` in the test.
  int item_of(const std::string& token, const std::string& test, const std::string& question);
  Answer answer(const std::string& token, const std::string& test, int n,
                const std::string& choice);
  Answer mark(const std::string& token, const std::string& test, int n, bool marked);
  Answer get(const std::string& token, const std::string& path) {
    return call("GET", path, std::nullopt, token);
  }
  Answer post(const std::string& token, const std::string& path) {
    return call("POST", path, std::nullopt, token);
  }

  std::shared_ptr<std::atomic<std::int64_t>> clock_;
  bool bank_ready_ = false;
};

// The key of each question of the small bank, and a wrong letter for it.
inline const std::map<std::string, std::string> kKey = {
    {"q1", "A"}, {"q2", "B"}, {"q3", "C"}, {"q4", "D"}};
inline const std::map<std::string, std::string> kWrong = {
    {"q1", "E"}, {"q2", "E"}, {"q3", "E"}, {"q4", "E"}};

}  // namespace vk::service::testing
