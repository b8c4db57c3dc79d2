#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vk::service {

inline constexpr std::size_t kCountryCount = 72;

// The country names an account may hold, in the order the forms list them.
const std::array<std::string_view, kCountryCount>& country_list();

// Exact, case-sensitive membership: the forms send the listed name unchanged.
bool is_listed_country(std::string_view name);

}  // namespace vk::service
