#pragma once

#include <filesystem>

namespace vk::desktop {

// Whether the system under `root` is Windows Subsystem for Linux: the kernel release names
// Microsoft, or the kernel version does and the process is not inside a container (a
// Docker Desktop container on a Windows host reports a Microsoft kernel too).
bool detect_wsl(const std::filesystem::path& root);

// detect_wsl("/"), decided once for the life of the process.
bool running_under_wsl();

}  // namespace vk::desktop
