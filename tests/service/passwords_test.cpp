#include "passwords.hpp"

#include <gtest/gtest.h>

namespace vk::service {
namespace {

TEST(Passwords, DefaultsMeetOwaspsArgon2idMinimum) {
  EXPECT_GE(kDefaultHashParams.memory_bytes, 19u * 1024 * 1024);
  EXPECT_GE(kDefaultHashParams.iterations, 2u);
}

TEST(Passwords, HashesAreArgon2idAndCarryTheirParameters) {
  PasswordHasher hasher(kDefaultHashParams, 1);
  auto hash = hasher.hash("correct horse battery");
  ASSERT_TRUE(hash.ok());
  EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash.value();
  EXPECT_TRUE(hasher.verify(hash.value(), "correct horse battery"));
  EXPECT_FALSE(hasher.verify(hash.value(), "correct horse batterY"));
  EXPECT_FALSE(hasher.verify(hash.value(), ""));
  EXPECT_FALSE(hasher.needs_rehash(hash.value()));
  // Salted: the same password never hashes the same way twice.
  EXPECT_NE(hasher.hash("correct horse battery").value(), hash.value());
}

TEST(Passwords, WeakerOldHashesStillVerifyAndAskToBeRedone) {
  PasswordHasher fast(kFastHashParams, 1);
  PasswordHasher strong(kDefaultHashParams, 1);
  auto old = fast.hash("p@ssw0rd!");
  ASSERT_TRUE(old.ok());
  EXPECT_TRUE(strong.verify(old.value(), "p@ssw0rd!"));
  EXPECT_TRUE(strong.needs_rehash(old.value()));
}

TEST(Passwords, GarbageInTheStoreNeverVerifies) {
  PasswordHasher hasher(kFastHashParams, 1);
  for (const char* stored : {"", "plain text", "$argon2id$v=19$m=8,t=1,p=1$bad$bad"}) {
    EXPECT_FALSE(hasher.verify(stored, "plain text")) << stored;
  }
  hasher.verify_nothing("anything");  // just spends the time
}

}  // namespace
}  // namespace vk::service
