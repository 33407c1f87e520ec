/*
 * Reads, changes and writes back the list of users. Text is parsed line by line into a Users
 * object, whose changing methods check their rules before they touch the list; changes reach the
 * file only through write_users, which turns the list into text and renames it into place. Parsing
 * checks each line's form and that names are unique, but not that an engineer is present: that
 * rule is kept by the changing methods alone.
 */
#include "access/users_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "access/password_hash.h"
#include "common/errors.h"
#include "common/file_util.h"
#include "common/input_file.h"

namespace access_control {

namespace {

constexpr std::size_t kMaxNameLength = 32;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Splits at runs of blanks, so leading, trailing and repeated ones yield no empty field: " a  b "
// gives two. The views point into the line's text and must not outlive it.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

User user_of_line(std::string_view line, const std::string& path, int number) {
  const std::vector<std::string_view> fields = fields_of(line);
  if (fields.size() != 3)
    throw common::FileError(path, number,
                            "expected NAME ROLE HASH, found " + std::to_string(fields.size()) + " fields");
  if (!is_user_name(fields[0]))
    throw common::FileError(path, number, "malformed user name (letters, digits and ._- , 1 to 32)");
  const std::optional<Role> role = role_from_name(fields[1]);
  if (!role)
    throw common::FileError(path, number,
                            "unknown role '" + std::string(fields[1]) + "' (operator, technician or engineer)");
  if (!is_argon2id_hash(fields[2]))
    throw common::FileError(path, number, "the password hash is not an Argon2id hash of libsodium's form");
  return User{std::string(fields[0]), *role, std::string(fields[2])};
}

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace

bool is_user_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::filesystem::path users_path(const std::filesystem::path& dir) {
  return dir / "config" / "users";
}

const User* Users::find(std::string_view name) const {
  const auto it = std::find_if(users_.begin(), users_.end(), [&](const User& user) { return user.name == name; });
  return it == users_.end() ? nullptr : &*it;
}

// The lookup for changes: it throws before anything is touched, which is how remove, set_role and
// set_hash leave the list as it was for an unknown name.
User& Users::existing(std::string_view name) {
  const auto it = std::find_if(users_.begin(), users_.end(), [&](const User& user) { return user.name == name; });
  if (it == users_.end()) throw UsersError("no user " + std::string(name));
  return *it;
}

bool Users::is_last_engineer(const User& user) const {
  return user.role == Role::engineer && std::count_if(users_.begin(), users_.end(), [](const User& other) {
                                          return other.role == Role::engineer;
                                        }) == 1;
}

void Users::add(User user) {
  if (!is_user_name(user.name))
    throw UsersError("malformed user name '" + user.name + "' (letters, digits and ._- , 1 to 32)");
  if (!is_argon2id_hash(user.hash)) throw UsersError("the password hash is not an Argon2id hash of libsodium's form");
  if (find(user.name)) throw UsersError("user " + user.name + " exists already");
  if (users_.empty() && user.role != Role::engineer)
    throw UsersError("the first user must be an engineer (who can then add the others)");
  users_.push_back(std::move(user));
}

void Users::remove(std::string_view name) {
  const User& user = existing(name);
  if (is_last_engineer(user)) throw UsersError(user.name + " is the last engineer and cannot be removed");
  // `user` refers into the vector's own storage, so its distance from data() is its index: 2 for
  // the third user.
  users_.erase(users_.begin() + (&user - users_.data()));
}

void Users::set_role(std::string_view name, Role role) {
  User& user = existing(name);
  if (role != Role::engineer && is_last_engineer(user))
    throw UsersError(user.name + " is the last engineer and cannot be given another role");
  user.role = role;
}

void Users::set_hash(std::string_view name, std::string hash) {
  User& user = existing(name);
  if (!is_argon2id_hash(hash)) throw UsersError("the password hash is not an Argon2id hash of libsodium's form");
  user.hash = std::move(hash);
}

Users parse_users(std::string_view text, const std::string& path) {
  std::vector<User> users;
  std::set<std::string, std::less<>> names;
  std::size_t at = 0;
  // Blank and comment lines are counted too, so that the number in an error matches the line an
  // editor shows.
  for (int number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // With CRLF line ends the '\r' would otherwise stay on the hash, which is then refused for a
    // character too many.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (line.find('\0') != std::string_view::npos) throw common::FileError(path, number, "a NUL byte");
    User user = user_of_line(line, path, number);
    if (!names.insert(user.name).second)
      throw common::FileError(path, number, "user " + user.name + " is listed twice");
    users.push_back(std::move(user));
  }
  // Built by the private constructor, not by add(): a file whose first user is an operator loads,
  // where add() would refuse it.
  return Users(std::move(users));
}

Users read_users(const std::string& path) {
  common::InputFile file(path);
  return parse_users(file.read_all(kMaxUsersFile), path);
}

// parse_users reads this text back to the same users: a well-formed name or hash holds no blank,
// so one space parts the fields, and no such name starts with '#'.
std::string users_text(const Users& users) {
  std::string text =
      "# Users of this station: name, role (operator, technician or engineer), Argon2id password hash.\n"
      "# Written whole by kav-cli users: lines added by hand are not kept.\n";
  for (const User& user : users.all()) {
    text += user.name;
    text += ' ';
    text += role_name(user.role);
    text += ' ';
    text += user.hash;
    text += '\n';
  }
  return text;
}

void write_users(const std::string& path, const Users& users) {
  const std::string text = users_text(users);
  // Made in the target's own folder, since a rename replaces a file in one step only within one
  // file system. mkostemp overwrites the X's in place with a unique ending.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw common::FileError(path, 0, "cannot make a temporary file beside it: " + error_text(errno));
  try {
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) throw common::FileError(temporary, 0, "chmod: " + error_text(errno));
    common::write_all(fd, temporary, text.data(), text.size());
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // empty or partial file.
    if (::fsync(fd) != 0) throw common::FileError(temporary, 0, "fsync: " + error_text(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // Kept outside the try, whose handler closes fd: a second close could hit another file that has
  // been given the same number since.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw common::FileError(temporary, 0, "close: " + error_text(error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw common::FileError(path, 0, "cannot replace it: " + error_text(error));
  }
  // the new file is in place: a folder that cannot be synced leaves it there
  try {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // Syncing the folder makes the rename itself last through a crash. A bare file name has an
    // empty parent, hence ".".
    common::sync_folder(folder.empty() ? "." : folder);
  } catch (const common::FileError&) {
  }
}

}  // namespace access_control
