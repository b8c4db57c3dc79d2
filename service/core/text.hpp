#pragma once

#include <string>
#include <string_view>

namespace vk::service {

// Undoes %XX escapes; a '%' not followed by two hex digits stays as it is. With
// `plus_is_space`, as in a query or a form body, '+' is a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The decoded value of `name` in an application/x-www-form-urlencoded text (a query, or a
// form's body), or "" when it is not there.
std::string form_value(std::string_view encoded, std::string_view name);

// ASCII letters compared without regard to case, as HTTP compares header names.
bool same_ascii_name(std::string_view a, std::string_view b);

}  // namespace vk::service
