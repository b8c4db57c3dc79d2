#pragma once

#include <optional>
#include <string_view>

namespace vk::app_origin {

// The type that a file signature at the start of `body` names, if any.
std::optional<std::string_view> sniff_content_type(std::string_view body);

// The type named by the text after the last "." of `path` (the whole path when there
// is none); "text/html" for anything the table does not list.
std::string_view extension_content_type(std::string_view path);

// Content type of an answer: ".svg" paths by extension; otherwise the signature, unless
// there is none or it says "text/plain", in which case the extension decides.
std::string_view content_type_for(std::string_view path, std::string_view body);

}  // namespace vk::app_origin
