#include "access/login_guard.h"

#include "access/password_hash.h"

namespace access_control {

namespace {

// The hash an unknown name is checked against: made once, of the station's
// own cost, so that its verify takes what a user's takes.
const std::string& dummy_hash() {
  static const std::string hash = hash_password("no user has this password");
  return hash;
}

}  // namespace

LoginGuard::LoginGuard(Users users, Clock clock) : clock_(std::move(clock)), users_(std::move(users)) {
  dummy_hash();  // made now, or the first unknown name would take a hash longer than a wrong password
}

void LoginGuard::set_users(Users users) {
  const std::lock_guard lock(mutex_);
  users_ = std::move(users);
}

int LoginGuard::failures(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto it = failures_.find(name);
  return it == failures_.end() ? 0 : it->second.count;
}

LoginGuard::Result LoginGuard::login(std::string_view name, std::string& password) {
  std::string hash;
  std::optional<Role> role;
  {
    const std::lock_guard lock(mutex_);
    const auto it = failures_.find(name);
    if (it != failures_.end() && it->second.locked_until) {
      const auto now = clock_();
      if (now < *it->second.locked_until) {
        wipe(password);
        const auto left = std::chrono::ceil<std::chrono::seconds>(*it->second.locked_until - now);
        return Result{Outcome::locked, std::nullopt, it->second.count, left};
      }
      failures_.erase(it);  // the lock ran out: five more tries
    }
    if (const User* user = users_.find(name)) {
      hash = user->hash;
      role = user->role;
    }
  }
  const bool ok = verify_password(role ? hash : dummy_hash(), password) && role.has_value();
  wipe(password);

  const std::lock_guard lock(mutex_);
  if (ok) {
    const auto it = failures_.find(name);
    if (it != failures_.end()) failures_.erase(it);
    return Result{Outcome::ok, role, 0, {}};
  }
  Failures& failures = failures_[std::string(name)];
  ++failures.count;
  if (failures.count >= kMaxFailures) {
    failures.locked_until = clock_() + kLockTime;
    return Result{Outcome::locked, std::nullopt, failures.count, kLockTime};
  }
  return Result{Outcome::refused, std::nullopt, failures.count, {}};
}

}  // namespace access_control
