/*
 * Maps each study enum to its text and back, using one small table per enum that two shared
 * templates search linearly in both directions. Because both directions read the same table,
 * to_text and the parse functions stay inverse of each other. A new member needs one pair in its
 * table and a higher count in that table's type.
 */
#include "study_terms.hpp"

#include <array>
#include <utility>

namespace vk::service {

namespace {

template <typename Enum, std::size_t N>
using Names = std::array<std::pair<Enum, std::string_view>, N>;

constexpr Names<TestMode, 2> kModes = {{{TestMode::tutor, "tutor"}, {TestMode::timed, "timed"}}};
constexpr Names<TestState, 3> kStates = {{{TestState::running, "running"},
                                          {TestState::suspended, "suspended"},
                                          {TestState::ended, "ended"}}};
constexpr Names<QuestionPool, 4> kPools = {{{QuestionPool::unused, "unused"},
                                            {QuestionPool::incorrect, "incorrect"},
                                            {QuestionPool::marked, "marked"},
                                            {QuestionPool::all, "all"}}};

// Gives an empty view for a value that is missing from the table. The three tables list every
// enumerator of their enum, so this does not happen for valid values.
template <typename Enum, std::size_t N>
std::string_view name_of(const Names<Enum, N>& names, Enum value) {
  for (const auto& [member, name] : names) {
    if (member == value) return name;
  }
  return {};
}

// Matching is exact and case-sensitive: "Tutor" or " tutor" gives nullopt, not TestMode::tutor.
template <typename Enum, std::size_t N>
std::optional<Enum> member_named(const Names<Enum, N>& names, std::string_view text) {
  for (const auto& [member, name] : names) {
    if (name == text) return member;
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_text(TestMode mode) { return name_of(kModes, mode); }
std::string_view to_text(TestState state) { return name_of(kStates, state); }
std::string_view to_text(QuestionPool pool) { return name_of(kPools, pool); }

std::optional<TestMode> parse_test_mode(std::string_view text) {
  return member_named(kModes, text);
}
std::optional<TestState> parse_test_state(std::string_view text) {
  return member_named(kStates, text);
}
std::optional<QuestionPool> parse_question_pool(std::string_view text) {
  return member_named(kPools, text);
}

}  // namespace vk::service
