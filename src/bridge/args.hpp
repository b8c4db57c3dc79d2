#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vk::bridge {

// One failed argument check, as the text the page's promise rejects with.
struct ArgError {
  std::string message;
};

template <typename T>
using Arg = std::variant<T, ArgError>;

// The same rules for every command: a missing required argument and an argument of the
// wrong JSON type each get their own text, naming the command and the argument.
Arg<std::string> required_string(const nlohmann::json& args, std::string_view command,
                                 std::string_view key);
// Absent and null both mean "not given".
Arg<std::optional<std::string>> optional_string(const nlohmann::json& args,
                                                std::string_view command, std::string_view key);
Arg<std::vector<std::string>> required_string_list(const nlohmann::json& args,
                                                   std::string_view command, std::string_view key);

}  // namespace vk::bridge
