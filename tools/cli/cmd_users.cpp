// kav-cli users: the users of a station and their roles, in DIR/config/users.
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>

#include "access/audit_event.h"
#include "access/audit_log.h"
#include "access/password_hash.h"
#include "access/roles.h"
#include "access/users_file.h"
#include "commands.h"
#include "common/config_file_handle.h"
#include "results/file_digest.h"

namespace cli {

namespace {

namespace fs = std::filesystem;
using access_control::Users;

constexpr std::size_t kMaxPassword = 1024;

// Turns the terminal's echo off for its lifetime; a terminal that keeps
// it on is refused, so a password is never shown.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) throw std::runtime_error("cannot turn the terminal's echo off");
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
      throw std::runtime_error("cannot turn the terminal's echo off");
  }
  ~EchoOff() { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
};

// One line of standard input without its line end, read a byte at a time
// into a buffer that never grows, so no copy of the password is left in a
// stream's buffer or a freed block.
std::string read_password_line() {
  std::string line;
  line.reserve(kMaxPassword + 1);
  bool any = false;
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    if (line.size() == kMaxPassword) {
      access_control::wipe(line);
      throw std::runtime_error("a password of more than " + std::to_string(kMaxPassword) + " bytes");
    }
    line.push_back(c);
  }
  c = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!any) throw std::runtime_error("no password on standard input");
  return line;
}

// The new password of `name` as its hash: asked twice with echo off on a
// terminal, read once from a pipe or file.
std::string new_password_hash(const std::string& name) {
  std::string password;
  if (::isatty(STDIN_FILENO)) {
    const EchoOff quiet;
    std::cerr << "password for " << name << ": " << std::flush;
    password = read_password_line();
    std::cerr << "\nagain: " << std::flush;
    std::string again;
    try {
      again = read_password_line();
    } catch (...) {
      access_control::wipe(password);
      throw;
    }
    std::cerr << std::endl;
    const bool same = again == password;
    access_control::wipe(again);
    if (!same) {
      access_control::wipe(password);
      throw std::runtime_error("the two passwords differ; nothing changed");
    }
  } else {
    password = read_password_line();
  }
  if (password.empty()) throw std::runtime_error("an empty password is refused");
  std::string hash = access_control::hash_password(password);
  access_control::wipe(password);
  return hash;
}

std::string user_name(const ParsedArgs& args, const std::string& action) {
  if (args.positional.size() < 2) throw UsageError("NAME is missing for users " + action);
  if (args.positional.size() > 2) throw UsageError("unexpected argument '" + args.positional[2] + "'");
  const std::string& name = args.positional[1];
  if (!access_control::is_user_name(name))
    throw UsageError("'" + name + "' is no user name (letters, digits and ._- , 1 to 32)");
  return name;
}

// The users of an existing file; a missing one says how it is made.
Users existing_users(const fs::path& file) {
  if (!fs::exists(fs::symlink_status(file)))
    throw std::runtime_error(file.string() + ": no users file yet (kav-cli users add NAME --role engineer makes it)");
  return access_control::read_users(file.string());
}

// Who changes the users from a shell: the login of the process.
std::string shell_user() {
  const passwd* entry = ::getpwuid(::geteuid());
  return std::string("shell ") + (entry && entry->pw_name ? entry->pw_name : std::to_string(::geteuid()));
}

// The change's entry in the station's audit trail (DIR/audit), written
// before the users file: the station stores it in its database at its next
// catch-up. Throws common::FileError, and the change is then not made.
void audit_change(const fs::path& file, access_control::AuditAction action, const std::string& name, const Users& after,
                  std::vector<access_control::SettingChange> changes) {
  const fs::path dir = file.parent_path().parent_path();
  access_control::AuditEvent event = access_control::new_audit_event(action, name);
  event.user = shell_user();
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) event.host = host;
  const common::SettingsReadResult settings = common::read_settings((dir / "config" / "dutConfig").string());
  if (const std::string* fac_sid = common::find_setting(settings.settings, "common_conf", "fac_sid"))
    event.fac_sid = *fac_sid;
  event.sha256_before = results::file_sha256(file.string());
  event.sha256_after = results::text_sha256(access_control::users_text(after));
  event.changes = std::move(changes);
  access_control::AuditLog((dir / "audit").string()).append(event);
}

int add_user(const ParsedArgs& args, const fs::path& file) {
  const std::string name = user_name(args, "add");
  if (!args.has("--role")) throw UsageError("--role is required for users add");
  const auto role = access_control::role_from_name(args.text("--role"));
  if (!role) throw UsageError("unknown role '" + args.text("--role") + "' (operator, technician or engineer)");

  Users users = fs::exists(fs::symlink_status(file)) ? access_control::read_users(file.string()) : Users();
  // the rules first, so no one types a password for a change that is refused
  if (users.find(name)) return fail("users add: user " + name + " exists already");
  if (users.all().empty() && *role != access_control::Role::engineer)
    return fail("users add: the first user must be an engineer (who can then add the others)");

  users.add({name, *role, new_password_hash(name)});
  fs::create_directories(file.parent_path());
  audit_change(file, access_control::AuditAction::user_added, name, users,
               {{"role", std::nullopt, std::string(access_control::role_name(*role))}});
  access_control::write_users(file.string(), users);
  std::cout << "added " << name << " (" << access_control::role_name(*role) << ")\n";
  return kOk;
}

int remove_user(const ParsedArgs& args, const fs::path& file) {
  const std::string name = user_name(args, "remove");
  Users users = existing_users(file);
  const access_control::User* user = users.find(name);
  const std::string role = user ? std::string(access_control::role_name(user->role)) : std::string();
  users.remove(name);
  audit_change(file, access_control::AuditAction::user_removed, name, users, {{"role", role, std::nullopt}});
  access_control::write_users(file.string(), users);
  std::cout << "removed " << name << "\n";
  return kOk;
}

int change_password(const ParsedArgs& args, const fs::path& file) {
  const std::string name = user_name(args, "passwd");
  Users users = existing_users(file);
  if (!users.find(name)) return fail("users passwd: no user " + name);
  users.set_hash(name, new_password_hash(name));
  // the hashes are no one's to read, in the trail neither
  audit_change(file, access_control::AuditAction::user_changed, name, users, {{"password", std::nullopt, "changed"}});
  access_control::write_users(file.string(), users);
  std::cout << "changed the password of " << name << "\n";
  return kOk;
}

int list_users(const ParsedArgs& args, const fs::path& file) {
  if (args.positional.size() > 1) throw UsageError("unexpected argument '" + args.positional[1] + "'");
  const Users users = existing_users(file);
  std::size_t width = 0;
  for (const auto& user : users.all()) width = std::max(width, user.name.size());
  for (const auto& user : users.all())
    std::cout << std::left << std::setw(static_cast<int>(width)) << user.name << "  "
              << access_control::role_name(user.role) << "\n";
  return kOk;
}

}  // namespace

int run_users(const ParsedArgs& args) {
  const std::string& action = args.positional[0];
  if (action != "add" && args.has("--role")) throw UsageError("--role is for users add");
  const fs::path file = access_control::users_path(args.has("--dir") ? fs::path(args.text("--dir")) : fs::path("."));
  if (action == "add") return add_user(args, file);
  if (action == "remove") return remove_user(args, file);
  if (action == "passwd") return change_password(args, file);
  if (action == "list") return list_users(args, file);
  throw UsageError("unknown action '" + action + "'; the actions are add, remove, passwd and list");
}

}  // namespace cli
