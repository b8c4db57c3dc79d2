/*
 * Turns an address's text into one fixed spelling by parsing it to bytes with inet_pton and
 * printing it back with inet_ntop. IPv4 text is tried first. Text that does not parse as IPv4 is
 * tried as IPv6, and an IPv6 address that wraps an IPv4 one is printed as that IPv4 address.
 */
#include "address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace vk::service {

std::optional<std::string> canonical_address(std::string_view text) {
  // inet_pton needs a NUL-terminated string, which a string_view need not be, so the text is
  // copied first.
  std::string address(text);
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> out{};
  // Printing the parsed bytes back drops whatever spelling the input had.
  if (::inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
    if (::inet_ntop(AF_INET, bytes.data(), out.data(), out.size()) != nullptr) return out.data();
    return std::nullopt;
  }
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return std::nullopt;
  // The first twelve bytes of an IPv4-mapped IPv6 address: ten zeros, then two bytes of 0xff.
  constexpr std::array<unsigned char, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xff, 0xff};
  const bool mapped = std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin());
  // For a mapped address only the last four bytes are printed, as IPv4.
  const void* start = mapped ? static_cast<const void*>(bytes.data() + 12) : bytes.data();
  if (::inet_ntop(mapped ? AF_INET : AF_INET6, start, out.data(), out.size()) == nullptr) {
    return std::nullopt;
  }
  return out.data();
}

}  // namespace vk::service
