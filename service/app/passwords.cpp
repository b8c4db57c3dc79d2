/*
 * Wraps libsodium's argon2id string functions. hash and verify each hold one semaphore slot for
 * the hashing itself, and the constructor hashes a decoy with the same parameters so
 * verify_nothing spends a real verification's time.
 */
#include "passwords.hpp"

#include <sodium.h>

#include <algorithm>

namespace vk::service {

class PasswordHasher::Slot {
 public:
  explicit Slot(std::counting_semaphore<256>& slots) : slots_(slots) { slots_.acquire(); }
  ~Slot() { slots_.release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::counting_semaphore<256>& slots_;
};

PasswordHasher::PasswordHasher(HashParams params, unsigned parallel)
    : params_(params), slots_(static_cast<std::ptrdiff_t>(std::clamp(parallel, 1u, 256u))) {
  auto decoy = hash("not the password of any account");
  // If the decoy cannot be hashed, decoy_ stays empty and verify_nothing returns at once.
  if (decoy) decoy_ = std::move(decoy).value();
}

Result<std::string> PasswordHasher::hash(std::string_view password) {
  char encoded[crypto_pwhash_STRBYTES];
  int rc = 0;
  {
    Slot slot(slots_);
    rc = crypto_pwhash_str_alg(encoded, password.data(), password.size(), params_.iterations,
                               params_.memory_bytes, crypto_pwhash_ALG_ARGON2ID13);
  }
  if (rc != 0) return internal_error();  // only when memory runs out
  return std::string(encoded);
}

bool PasswordHasher::verify(std::string_view encoded, std::string_view password) {
  std::string terminated(encoded);  // libsodium wants a C string
  Slot slot(slots_);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

bool PasswordHasher::needs_rehash(std::string_view encoded) const {
  std::string terminated(encoded);
  // libsodium returns 1 when the parameters differ and -1 for a string it cannot parse; both count
  // as needing a rehash.
  return crypto_pwhash_str_needs_rehash(terminated.c_str(), params_.iterations,
                                        params_.memory_bytes) != 0;
}

void PasswordHasher::verify_nothing(std::string_view password) {
  if (!decoy_.empty()) verify(decoy_, password);
}

}  // namespace vk::service
