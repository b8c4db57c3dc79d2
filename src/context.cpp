#include "context.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace vk {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct BuildJob {
  const app_origin::AssetTable* assets;
  std::span<const std::uint8_t> icon;
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context(void* data) noexcept {
  auto& job = *static_cast<BuildJob*>(data);
  try {
    std::optional<AppConfig> config = make_app_config();
    if (!config) {
      job.failure = "the compiled version is not a semantic version";
      return nullptr;
    }
    job.context = AppContext{*config, job.assets, job.icon};
  } catch (const std::exception& error) {
    job.failure = error.what();
  } catch (...) {
    job.failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::variant<AppContext, StartupError> build_context_on_large_stack(
    const app_origin::AssetTable& assets, std::span<const std::uint8_t> window_icon_rgba) {
  BuildJob job{&assets, window_icon_rgba, std::nullopt, {}};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return StartupError{std::string("unable to create thread with 8MiB stack: ") +
                        std::strerror(error)};
  }
  pthread_join(thread, nullptr);

  if (!job.context) {
    return StartupError{"failed to create the generated application context: " + job.failure};
  }
  return *job.context;
}

}  // namespace vk
