#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/launchers.hpp"

namespace vk::desktop {

// Starts `launch` so that it outlives us and is never our child: a first fork whose process
// forks again and exits at once, and a grandchild that starts a new session with its
// standard streams on the null device and then runs the program found on `path_env`.
// Returns once the program runs, or with the text of why it could not; never waits for
// the program itself.
std::optional<std::string> spawn_detached(const Launch& launch, std::string_view path_env);

}  // namespace vk::desktop
