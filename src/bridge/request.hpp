#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/reply.hpp"

namespace vk::bridge {

// One call as the page's bridge script sends it: {"id": n, "command": "...", "args": {...}}.
struct Request {
  std::uint64_t id = 0;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

struct RequestError {
  // The call's id when the text got far enough to name one, so the page can still be told.
  std::optional<std::uint64_t> id;
  std::string message;
};

// Reads a request; anything that is not such an object is an error with a text that says
// what is wrong. Missing or null arguments count as no arguments.
std::variant<Request, RequestError> decode_request(std::string_view text);

// The answer the page's bridge script matches to its call by `id`.
std::string encode_reply(std::uint64_t id, const Reply& reply);

}  // namespace vk::bridge
