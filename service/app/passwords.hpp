#pragma once

#include <cstddef>
#include <semaphore>
#include <string>
#include <string_view>

#include "api_error.hpp"

namespace vk::service {

struct HashParams {
  unsigned long long iterations = 0;
  std::size_t memory_bytes = 0;
};

// OWASP's minimum for argon2id: 19 MiB, two passes, one lane.
inline constexpr HashParams kDefaultHashParams{2, 19u * 1024u * 1024u};
// libsodium's floor; only for test suites that create many accounts.
inline constexpr HashParams kFastHashParams{1, 8u * 1024u};

// argon2id in its self-describing string form ($argon2id$v=19$m=…,t=…,p=1$salt$hash), so
// every stored hash keeps the parameters it was made with and old hashes stay readable
// after the defaults change.
class PasswordHasher {
 public:
  // At most `parallel` hashes run at once: each holds its whole memory cost, and a burst
  // of logins must not multiply it by the number of server threads.
  PasswordHasher(HashParams params, unsigned parallel);

  Result<std::string> hash(std::string_view password);
  bool verify(std::string_view encoded, std::string_view password);
  bool needs_rehash(std::string_view encoded) const;
  // Spends the time of one verification on a hash nobody owns, so that an unknown
  // account answers as slowly as a wrong password does.
  void verify_nothing(std::string_view password);

 private:
  class Slot;

  HashParams params_;
  std::counting_semaphore<256> slots_;
  std::string decoy_;
};

}  // namespace vk::service
