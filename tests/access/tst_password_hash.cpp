// Argon2id password hashes: their form, and what verifies against them.
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <string>

#include "access/password_hash.h"

namespace {

using namespace access_control;

TEST(PasswordHash, IsSaltedArgon2idOfLibsodiumsForm) {
  const std::string hash = hash_password("s3cret");
  // rfind from position 0 can match only at the start, so this tests the prefix: algorithm,
  // version and cost.
  EXPECT_EQ(hash.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << hash;
  EXPECT_TRUE(is_argon2id_hash(hash)) << hash;
  // The same password hashed twice must give two texts, which only a fresh salt brings about.
  EXPECT_NE(hash_password("s3cret"), hash) << "no salt";
}

TEST(PasswordHash, VerifiesTheRightPasswordOnly) {
  const std::string alice = hash_password("alice's");
  const std::string bob = hash_password("bob's");
  EXPECT_TRUE(verify_password(alice, "alice's"));
  EXPECT_FALSE(verify_password(alice, "alice'"));
  EXPECT_FALSE(verify_password(alice, ""));
  EXPECT_FALSE(verify_password(alice, "bob's")) << "another user's password";
  EXPECT_FALSE(verify_password(bob, "alice's"));
  // An empty stored hash must not match an empty password, or a user without a hash could log in
  // with nothing.
  EXPECT_FALSE(verify_password("", ""));
}

TEST(PasswordHash, RefusesTextsOfAnotherFormOrCost) {
  const std::string good = hash_password("x");
  // The text up to p=1 is 30 characters long, so the search from index 30 hits the "$" before the
  // salt, and the tail starts with it.
  const std::string tail = good.substr(good.find("$", 30));  // "$salt$hash"
  // Most cases put the good tail behind an altered head or alter only the end, so one property at
  // a time decides the refusal.
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"$argon2i$v=19$m=65536,t=2,p=1" + tail, "Argon2i"},
      {"$argon2id$v=16$m=65536,t=2,p=1" + tail, "old version"},
      {"$argon2id$v=19$m=8,t=2,p=1" + tail, "below the interactive memory"},
      {"$argon2id$v=19$m=65536,t=1,p=1" + tail, "one pass"},
      {"$argon2id$v=19$m=4194304,t=2,p=1" + tail, "4 GiB a verify"},
      {"$argon2id$v=19$m=65536,t=99,p=1" + tail, "above the sensitive passes"},
      {"$argon2id$v=19$m=65536,t=2,p=4" + tail, "lanes libsodium does not write"},
      {"$argon2id$v=19$m=065536,t=2,p=1" + tail, "leading zero"},
      {good.substr(0, good.size() - 1), "hash cut short"},
      {good + "A", "hash too long"},
      {good.substr(0, good.size() - 1) + "=", "padding"},
      {good + "\n", "line end"},
      {"$2b$12$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "bcrypt"},
      {"5f4dcc3b5aa765d61d8327deb882cf99", "MD5"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_argon2id_hash(c.text)) << c.why << ": " << c.text;
    // "x" is the password the good hash was made from, so the form or cost must refuse it, not a
    // wrong guess.
    EXPECT_FALSE(verify_password(c.text, "x")) << c.why;
  }
  // Accepted although it differs from what hash_password writes: the cost is a range, not one
  // fixed value.
  EXPECT_TRUE(is_argon2id_hash("$argon2id$v=19$m=262144,t=3,p=1" + tail)) << "a stronger cost";
}

TEST(PasswordHash, WipeZeroesTheBytes) {
  std::string secret = "a long enough password to live on the heap";
  // Pointer and size are taken before the wipe, which empties the string. Reading the bytes
  // afterwards relies on the wipe keeping the heap buffer.
  const char* bytes = secret.data();
  const std::size_t size = secret.size();
  wipe(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));
}

}  // namespace
