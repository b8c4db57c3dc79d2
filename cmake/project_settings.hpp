#pragma once
// The project's settings (project-settings.json), as CMake hands them to the compiler
// through the vk_project_settings library.

#include <string_view>

namespace vk::project {

inline constexpr std::string_view kVersion = VK_PROJECT_VERSION;
inline constexpr std::string_view kAppScheme = VK_PROJECT_APP_SCHEME;
inline constexpr std::string_view kAppOrigin = VK_PROJECT_APP_SCHEME "://localhost";
// The start page of the app origin; pages resolve their paths against its final "/".
inline constexpr std::string_view kAppStartUrl = VK_PROJECT_APP_SCHEME "://localhost/";
inline constexpr std::string_view kLoopbackHost = VK_PROJECT_LOOPBACK_HOST;
inline constexpr int kServicePort = VK_PROJECT_SERVICE_PORT;
inline constexpr std::string_view kDevServerStartUrl = VK_PROJECT_DEV_SERVER_URL "/";

}  // namespace vk::project
