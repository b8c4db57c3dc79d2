#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk::desktop {

// "file://" and the path with every byte outside the URI's unreserved set and "/"
// percent-encoded.
std::string file_uri(std::string_view absolute_path);

// Shows the items (absolute, canonical paths of existing files) in the desktop's file
// manager over the session bus: one ShowItems call to the FileManager1 service, or, when
// that fails, the desktop portal's OpenDirectory for the first item. Blocks until the bus
// answers. Nothing on success, else a text that says how both attempts failed.
std::optional<std::string> reveal_in_file_manager(const std::vector<std::string>& paths);

}  // namespace vk::desktop
