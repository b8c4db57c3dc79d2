#include "desktop/gpu.hpp"

#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

namespace vk::desktop {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!std::string_view(name).starts_with("renderD")) continue;
    // A node the user may not open (not in the render group, a sandbox) is as good as none:
    // WebKit would fall back to software OpenGL.
    if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace vk::desktop
