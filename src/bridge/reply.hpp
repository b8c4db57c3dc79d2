#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace vk::bridge {

// What a command call settles with: a JSON value on success, or a JSON value (for every
// failure of ours, a text message) that the page's promise rejects with.
struct Reply {
  bool ok = true;
  nlohmann::json value;

  static Reply success(nlohmann::json value = nullptr) { return {true, std::move(value)}; }
  static Reply failure(std::string message) { return {false, std::move(message)}; }
};

}  // namespace vk::bridge
