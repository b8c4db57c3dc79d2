#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "app_origin/asset_table.hpp"
#include "config.hpp"

namespace vk {

// What the application is built from: the configuration and the compiled-in data.
struct AppContext {
  AppConfig config;
  const app_origin::AssetTable* assets = nullptr;
  std::span<const std::uint8_t> window_icon_rgba;
};

struct StartupError {
  std::string message;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits for it, so
// that the room it has does not depend on the main thread's stack, whose size is
// whatever limit (ulimit -s) the process was started with.
std::variant<AppContext, StartupError> build_context_on_large_stack(
    const app_origin::AssetTable& assets, std::span<const std::uint8_t> window_icon_rgba);

}  // namespace vk
