#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "access/roles.h"

namespace access_control {

// One person who may log in at the station.
struct User {
  std::string name;
  Role role = Role::operator_;
  std::string hash;  // of is_argon2id_hash's form
};

// A change the users rules forbid (a duplicate, the last engineer removed,
// ...); what() says which, for the person who asked for it.
class UsersError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A few hundred users in a few tens of kilobytes; a larger file is no users file.
inline constexpr std::uintmax_t kMaxUsersFile = 64u << 10;

// Letters, digits and "._-", 1 to 32 of them.
bool is_user_name(std::string_view name);

// DIR/config/users.
std::filesystem::path users_path(const std::filesystem::path& dir);

// The users of a station and the rules every change keeps: names unique and
// well formed, the first user an engineer, an engineer always left.
class Users {
 public:
  Users() = default;

  const std::vector<User>& all() const { return users_; }
  const User* find(std::string_view name) const;

  // Each throws UsersError and leaves the users as they were when the
  // change would break a rule.
  void add(User user);
  void remove(std::string_view name);
  void set_role(std::string_view name, Role role);
  void set_hash(std::string_view name, std::string hash);

 private:
  // The users of a file as parse_users found them: a file's users need not
  // have been added in an order the rules allow (a first engineer since removed).
  friend Users parse_users(std::string_view text, const std::string& path);
  explicit Users(std::vector<User> users) : users_(std::move(users)) {}

  User& existing(std::string_view name);
  bool is_last_engineer(const User& user) const;

  std::vector<User> users_;
};

// The users file: one "NAME ROLE HASH" a line, blanks between, lines of
// "#" comments and empty lines ignored. A line with an unknown role, a
// malformed or duplicate name, a hash that is not libsodium's Argon2id form
// or a field too many or too few throws common::FileError naming `path`
// and the line.
Users parse_users(std::string_view text, const std::string& path);
// The file parsed; also a file that is missing, not a regular file or
// larger than kMaxUsersFile throws common::FileError.
Users read_users(const std::string& path);

// The file's text: a comment saying what it holds, then a line a user.
std::string users_text(const Users& users);

// Replaces the file whole (a temporary file beside it, synced, renamed over
// it) with mode 0600, so a crash leaves the old file or the new one and no
// one else can read the hashes. Throws common::FileError.
void write_users(const std::string& path, const Users& users);

}  // namespace access_control
