#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "access/roles.h"
#include "access/users_file.h"

namespace access_control {

// Checks logins against the users and locks a name after too many failures
// in a row, so a password cannot be guessed at the keyboard.
class LoginGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kLockTime{60};

  enum class Outcome { ok, refused, locked };

  struct Result {
    Outcome outcome = Outcome::refused;
    std::optional<Role> role;           // with ok
    int failures = 0;                   // failures in a row of the name, this one counted
    std::chrono::seconds locked_for{};  // with locked: how long the name stays locked
  };

  explicit LoginGuard(Users users, Clock clock = std::chrono::steady_clock::now);

  // Checks the password and wipes it. A name that is no user is refused
  // and counted as a wrong password is, after a verify that takes as long,
  // so which names exist cannot be told from the answer or its time. A
  // locked name is refused without a check until its lock runs out.
  Result login(std::string_view name, std::string& password);

  // The users a later login checks against (after a change of the file);
  // the counts of failures stay.
  void set_users(Users users);
  int failures(std::string_view name) const;

 private:
  // One name's failures in a row and, once it has too many, when its lock ends.
  struct Failures {
    int count = 0;
    std::optional<std::chrono::steady_clock::time_point> locked_until;
  };

  Clock clock_;
  mutable std::mutex mutex_;  // guards users_ and failures_ (a verify runs without it)
  Users users_;
  std::map<std::string, Failures, std::less<>> failures_;
};

}  // namespace access_control
