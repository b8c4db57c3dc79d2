#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vk::service {

// Undoes %XX escapes; a '%' not followed by two hex digits stays as it is. With
// `plus_is_space`, as in a query or a form body, '+' is a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The decoded value of `name` in an application/x-www-form-urlencoded text (a query, or a
// form's body), or "" when it is not there.
std::string form_value(std::string_view encoded, std::string_view name);

// ASCII letters compared without regard to case, as HTTP compares header names.
bool same_ascii_name(std::string_view a, std::string_view b);

// The words of a search as a full-text index keeps them: runs of letters and digits (any
// script; a combining accent belongs to its word), case-folded and without accents
// ("Café-au-lait" → "cafe", "au", "lait"), each once, in the order given, at most `max` of
// them. Punctuation and operators of any query syntax are only separators, so none of them
// reaches a database's query language; anything that is not valid UTF-8 separates too.
std::vector<std::string> search_terms(std::string_view text,
                                      std::size_t max = std::numeric_limits<std::size_t>::max());

bool is_valid_utf8(std::string_view text);

// Unicode code points in valid UTF-8 text.
std::size_t code_points(std::string_view utf8);

}  // namespace vk::service
