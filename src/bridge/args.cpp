/*
 * Turns one named field of a command's JSON arguments into a typed value or an ArgError whose text
 * names the command and the key. Each public reader looks the key up and reports absence through
 * missing, and read does the type check: it converts with nlohmann's get and turns any thrown
 * exception into invalid's text.
 */
#include "bridge/args.hpp"

#include <string_view>

namespace vk::bridge {
namespace {

using nlohmann::json;

ArgError missing(std::string_view command, std::string_view key) {
  return {"command " + std::string(command) + " missing required key " + std::string(key)};
}

// nlohmann prefixes its messages with an id tag ("[json.exception.type_error.302] "); the
// page gets the description alone.
std::string description(const json::exception& error) {
  // Example: "[json.exception.type_error.302] type must be string, but is number" yields "type
  // must be string, but is number"; a text without "] " is kept whole.
  const std::string_view text = error.what();
  const std::size_t tag_end = text.find("] ");
  return std::string(tag_end == std::string_view::npos ? text : text.substr(tag_end + 2));
}

ArgError invalid(std::string_view command, std::string_view key, const json::exception& error) {
  return {"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
          "`: " + description(error)};
}

template <typename T>
Arg<T> read(const json& value, std::string_view command, std::string_view key) {
  try {
    return value.get<T>();
  } catch (const json::exception& error) {
    return invalid(command, key, error);
  }
}

}  // namespace

Arg<std::string> required_string(const json& args, std::string_view command, std::string_view key) {
  // nlohmann's find returns end() on a value that is not an object, so non-object args report
  // every key as missing.
  const auto found = args.find(key);
  if (found == args.end()) return missing(command, key);
  return read<std::string>(*found, command, key);
}

Arg<std::optional<std::string>> optional_string(const json& args, std::string_view command,
                                                std::string_view key) {
  const auto found = args.find(key);
  // Null counts as not given, but any other non-string value still fails through read.
  if (found == args.end() || found->is_null()) return std::optional<std::string>();
  Arg<std::string> text = read<std::string>(*found, command, key);
  if (auto* error = std::get_if<ArgError>(&text)) return *error;
  return std::optional<std::string>(std::get<std::string>(std::move(text)));
}

Arg<std::vector<std::string>> required_string_list(const json& args, std::string_view command,
                                                   std::string_view key) {
  const auto found = args.find(key);
  if (found == args.end()) return missing(command, key);
  return read<std::vector<std::string>>(*found, command, key);
}

}  // namespace vk::bridge
