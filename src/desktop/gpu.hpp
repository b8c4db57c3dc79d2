#pragma once

#include <filesystem>

namespace vk::desktop {

// Whether this machine offers a GPU render node (a DRM "renderD*" device the user may open).
// Without one, WebKit's GPU path runs on a software emulation of OpenGL, which costs the
// webview more time to first paint and about a hundred megabytes more than painting on the
// CPU does.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace vk::desktop
