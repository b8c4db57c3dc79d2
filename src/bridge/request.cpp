#include "bridge/request.hpp"

#include <utility>

namespace vk::bridge {

using nlohmann::json;

std::variant<Request, RequestError> decode_request(std::string_view text) {
  // No exceptions from the parser: a malformed text is an ordinary answer here.
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return RequestError{std::nullopt, "invalid request: not JSON"};
  if (!message.is_object()) {
    return RequestError{std::nullopt, "invalid request: not a JSON object"};
  }

  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) {
    return RequestError{std::nullopt, "invalid request: `id` must be a non-negative integer"};
  }
  Request request;
  request.id = id->get<std::uint64_t>();

  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    return RequestError{request.id, "invalid request: the command name must be a string"};
  }
  request.command = command->get<std::string>();

  const auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) {
      return RequestError{request.id, "invalid args for command `" + request.command +
                                          "`: arguments must be a JSON object, not " +
                                          args->type_name()};
    }
    request.args = std::move(*args);
  }
  return request;
}

std::string encode_reply(std::uint64_t id, const Reply& reply) {
  json out = {{"id", id}, {"ok", reply.ok}, {"value", reply.value}};
  // Texts from the outside world (paths, D-Bus errors) may hold bytes that are not UTF-8;
  // replace them rather than lose the whole answer.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace vk::bridge
