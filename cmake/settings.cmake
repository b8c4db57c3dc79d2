# The project's settings come from project-settings.json alone. This file reads it before
# project() (which takes the version from it) and, once the build's options are known,
# gives them to the host and the service as C++ constants (project_settings.hpp here), and
# writes what each build was made with into the build folder as settings.json, for vk, the
# end-to-end harness and the benches.

set(VK_SETTINGS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../project-settings.json")
file(READ "${VK_SETTINGS_SOURCE}" vk_settings_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VK_SETTINGS_SOURCE}")

foreach(pair
    "VK_VERSION;version" "VK_APP_SCHEME;appScheme" "VK_LOOPBACK_HOST;loopbackHost"
    "VK_SERVICE_PORT;servicePort" "VK_TEST_SERVICE_PORT;testServicePort"
    "VK_DEV_SERVER_PORT;devServerPort")
  list(GET pair 0 variable)
  list(GET pair 1 member)
  string(JSON ${variable} ERROR_VARIABLE error GET "${vk_settings_text}" ${member})
  if(error OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "project-settings.json: no \"${member}\" (${error})")
  endif()
endforeach()
if(NOT VK_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "project-settings.json: version \"${VK_VERSION}\" is not MAJOR.MINOR.PATCH")
endif()
foreach(port VK_SERVICE_PORT VK_TEST_SERVICE_PORT VK_DEV_SERVER_PORT)
  if(NOT ${port} MATCHES "^[0-9]+$" OR ${port} LESS 1 OR ${port} GREATER 65535)
    message(FATAL_ERROR "project-settings.json: ${port} \"${${port}}\" is not a TCP port")
  endif()
endforeach()

set(VK_APP_ORIGIN "${VK_APP_SCHEME}://localhost")
set(VK_DEV_SERVER_URL "http://${VK_LOOPBACK_HOST}:${VK_DEV_SERVER_PORT}")

# The settings as C++ constants (cmake/project_settings.hpp) through the interface library
# vk_project_settings. Definitions rather than a generated header: they are the same in
# every build folder, so ccache shares the objects between the default and test builds.
function(vk_settings_library)
  if(TARGET vk_project_settings)
    return()
  endif()
  add_library(vk_project_settings INTERFACE)
  target_include_directories(vk_project_settings INTERFACE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  target_compile_definitions(vk_project_settings INTERFACE
    VK_PROJECT_VERSION="${VK_VERSION}"
    VK_PROJECT_APP_SCHEME="${VK_APP_SCHEME}"
    VK_PROJECT_LOOPBACK_HOST="${VK_LOOPBACK_HOST}"
    VK_PROJECT_SERVICE_PORT=${VK_SERVICE_PORT}
    VK_PROJECT_DEV_SERVER_URL="${VK_DEV_SERVER_URL}")
endfunction()

# What this build was made with, for the scripts; called once the options are set.
function(vk_write_build_settings)

  string(JSON json SET "{}" version "\"${VK_VERSION}\"")
  foreach(pair
      "appOrigin;\"${VK_APP_ORIGIN}\"" "serviceUrl;\"${VK_SERVICE_URL}\""
      "siteUrl;\"${VK_SITE_URL_EFFECTIVE}\"" "loopbackHost;\"${VK_LOOPBACK_HOST}\""
      "servicePort;${VK_SERVICE_PORT}" "testServicePort;${VK_TEST_SERVICE_PORT}"
      "devServerPort;${VK_DEV_SERVER_PORT}" "devServerUrl;\"${VK_DEV_SERVER_URL}\"")
    list(GET pair 0 member)
    list(GET pair 1 value)
    string(JSON json SET "${json}" ${member} "${value}")
  endforeach()
  foreach(pair "testBuild;VK_TEST_BUILD" "devBuild;VK_DEV_BUILD")
    list(GET pair 0 member)
    list(GET pair 1 option)
    if(${option})
      string(JSON json SET "${json}" ${member} true)
    else()
      string(JSON json SET "${json}" ${member} false)
    endif()
  endforeach()
  string(JSON json SET "${json}" app "\"${CMAKE_BINARY_DIR}/vorn-keldra\"")
  string(JSON json SET "${json}" service "\"${CMAKE_BINARY_DIR}/vorn-keldra-service\"")
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/settings.json" CONTENT "${json}\n")
endfunction()
