/*
 * Checks that each test mode, test state and question pool maps to one fixed lowercase text
 * through to_text and back through its parse function. It also checks that all three parsers
 * refuse texts that match no member exactly.
 */
#include "study_terms.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vk::service {
namespace {

// These texts are what clients send and read and what the database's checks allow, so a
// renamed member must not change them.
TEST(StudyTerms, EachMemberHasItsWireTextAndReadsBackFromIt) {
  // Each table pairs a member with its text, so one loop checks both directions; a member left out
  // of a table goes unchecked.
  const struct {
    TestMode mode;
    std::string_view text;
  } modes[] = {{TestMode::tutor, "tutor"}, {TestMode::timed, "timed"}};
  for (const auto& c : modes) {
    EXPECT_EQ(to_text(c.mode), c.text);
    EXPECT_EQ(parse_test_mode(c.text), c.mode) << c.text;
  }
  const struct {
    TestState state;
    std::string_view text;
  } states[] = {{TestState::running, "running"},
                {TestState::suspended, "suspended"},
                {TestState::ended, "ended"}};
  for (const auto& c : states) {
    EXPECT_EQ(to_text(c.state), c.text);
    EXPECT_EQ(parse_test_state(c.text), c.state) << c.text;
  }
  const struct {
    QuestionPool pool;
    std::string_view text;
  } pools[] = {{QuestionPool::unused, "unused"},
               {QuestionPool::incorrect, "incorrect"},
               {QuestionPool::marked, "marked"},
               {QuestionPool::all, "all"}};
  for (const auto& c : pools) {
    EXPECT_EQ(to_text(c.pool), c.text);
    EXPECT_EQ(parse_question_pool(c.text), c.pool) << c.text;
  }
}

TEST(StudyTerms, TextsThatNameNoMemberAreRefused) {
  // The refused texts include empty input, another letter case, trailing whitespace or a newline,
  // and prefixes of real texts such as "end" and "al". So a parser must compare the whole text,
  // case-sensitively.
  for (std::string_view text : {"", "Tutor", "timed ", "TIMED", "end", "running\n", "al"}) {
    // This relies on a parse result converting to false when no member matched; the quotes make an
    // empty or whitespace-only case visible in a failure message.
    EXPECT_FALSE(parse_test_mode(text)) << '"' << text << '"';
    EXPECT_FALSE(parse_test_state(text)) << '"' << text << '"';
    EXPECT_FALSE(parse_question_pool(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace vk::service
