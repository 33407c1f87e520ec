#pragma once

#include <string>
#include <string_view>

namespace access_control {

// A password hash as libsodium writes it: Argon2id with a random salt, in
// the "$argon2id$v=19$m=...,t=...,p=1$salt$hash" form. Throws
// std::runtime_error when libsodium cannot start or runs out of memory.
std::string hash_password(std::string_view password);

// Whether `password` is the one `hash` was made from; false for a text that
// is no hash of is_argon2id_hash's form.
bool verify_password(const std::string& hash, std::string_view password);

// A hash of libsodium's Argon2id form whose cost lies between the
// interactive limits, below which it would be a fast hash, and the
// sensitive ones, above which one login would take the station's memory.
bool is_argon2id_hash(std::string_view text);

// Overwrites the secret's bytes, then empties it.
void wipe(std::string& secret);

}  // namespace access_control
