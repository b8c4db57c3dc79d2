#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk::service {

// An IP address as text in one spelling, whichever way it was written or accepted: an
// IPv4-mapped IPv6 address as its IPv4 address, IPv6 in its shortest form. Nothing when
// `text` is not an IP address. The front names clients with it and the command line names
// trusted proxies with it, so the two always agree on an address.
std::optional<std::string> canonical_address(std::string_view text);

}  // namespace vk::service
