#pragma once

#include <optional>
#include <string_view>

namespace vk::service {

// The study domain's closed sets. Code compares these; their texts exist only where a
// value crosses into JSON or SQL, through the functions below.
enum class TestMode { tutor, timed };
enum class TestState { running, suspended, ended };
// Which questions a new test draws from.
enum class QuestionPool { unused, incorrect, marked, all };

std::string_view to_text(TestMode mode);
std::string_view to_text(TestState state);
std::string_view to_text(QuestionPool pool);

// Nothing for a text that names no member.
std::optional<TestMode> parse_test_mode(std::string_view text);
std::optional<TestState> parse_test_state(std::string_view text);
std::optional<QuestionPool> parse_question_pool(std::string_view text);

}  // namespace vk::service
