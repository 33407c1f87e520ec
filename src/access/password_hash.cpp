#include "access/password_hash.h"

#include <sodium.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace access_control {

namespace {

// libsodium's interactive limits (64 MiB, two passes): one verify takes a
// tenth of a second or so on a station PC, which a login can afford.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// What libsodium's crypto_pwhash_str writes: a 16-byte salt and a 32-byte
// hash, each in unpadded base64.
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kHashChars = 43;

void start_sodium() {
  static std::once_flag once;
  static int status = -1;
  std::call_once(once, [] { status = sodium_init(); });
  if (status < 0) throw std::runtime_error("libsodium cannot start");
}

bool take(std::string_view& text, std::string_view expected) {
  if (text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  return true;
}

// A decimal number of at most ten digits, no sign, no leading zero.
bool take_number(std::string_view& text, std::uint64_t& value) {
  std::size_t n = 0;
  value = 0;
  while (n < text.size() && n < 11 && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
  if (n == 0 || n > 10 || (n > 1 && text[0] == '0')) return false;
  text.remove_prefix(n);
  return true;
}

bool take_base64(std::string_view& text, std::size_t chars) {
  if (text.size() < chars) return false;
  for (std::size_t i = 0; i < chars; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  text.remove_prefix(chars);
  return true;
}

}  // namespace

std::string hash_password(std::string_view password) {
  start_sodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
    throw std::runtime_error("out of memory for the password hash");
  return out;
}

bool verify_password(const std::string& hash, std::string_view password) {
  if (!is_argon2id_hash(hash)) return false;
  start_sodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool is_argon2id_hash(std::string_view text) {
  std::uint64_t memory_kib = 0, passes = 0, lanes = 0;
  if (!take(text, "$argon2id$v=19$m=") || !take_number(text, memory_kib) || !take(text, ",t=") ||
      !take_number(text, passes) || !take(text, ",p=") || !take_number(text, lanes) || !take(text, "$") ||
      !take_base64(text, kSaltChars) || !take(text, "$") || !take_base64(text, kHashChars) || !text.empty())
    return false;
  return lanes == 1 && memory_kib >= crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024 &&
         memory_kib <= crypto_pwhash_MEMLIMIT_SENSITIVE / 1024 && passes >= crypto_pwhash_OPSLIMIT_INTERACTIVE &&
         passes <= crypto_pwhash_OPSLIMIT_SENSITIVE;
}

void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace access_control
