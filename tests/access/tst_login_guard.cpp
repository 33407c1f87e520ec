// Logins against the users: the lock after five failures by a clock the
// test moves, and unknown names answered as wrong passwords are.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "access/login_guard.h"
#include "access/password_hash.h"

namespace {

using namespace access_control;
using namespace std::chrono_literals;
using Outcome = LoginGuard::Outcome;

// Each test gets a fresh guard and a clock that stands still until the test moves now_, so a
// minute's lock is tried without waiting.
class Login : public ::testing::Test {
 protected:
  // The hashes are slow to make, so they are made once; each caller gets a copy it may change.
  static Users station_users() {
    static const Users users = [] {
      Users made;
      made.add({"eng", Role::engineer, hash_password("eng-pw")});
      made.add({"op", Role::operator_, hash_password("op-pw")});
      return made;
    }();
    return users;
  }

  // Takes the password by value: literals can be passed, and the wipe falls on this copy.
  LoginGuard::Result login(const std::string& name, std::string password) { return guard_.login(name, password); }

  // Declared before the guard, whose clock reads it through this.
  std::chrono::steady_clock::time_point now_{};
  LoginGuard guard_{station_users(), [this] { return now_; }};
};

TEST_F(Login, RightPasswordGivesTheRoleAndWipesThePassword) {
  std::string password = "op-pw";
  const LoginGuard::Result result = guard_.login("op", password);
  EXPECT_EQ(result.outcome, Outcome::ok);
  EXPECT_EQ(result.role, Role::operator_);
  EXPECT_TRUE(password.empty());

  // Filled again because the login before emptied it; a refused login must wipe it too.
  password = "eng-pw";
  EXPECT_EQ(guard_.login("op", password).outcome, Outcome::refused) << "another user's password";
  EXPECT_TRUE(password.empty());
  EXPECT_EQ(login("eng", "eng-pw").role, Role::engineer);
}

TEST_F(Login, FiveFailuresInARowLockTheNameForAMinute) {
  for (int i = 1; i < LoginGuard::kMaxFailures; ++i) {
    const auto result = login("op", "guess");
    EXPECT_EQ(result.outcome, Outcome::refused);
    EXPECT_EQ(result.failures, i);
  }
  // The failure that reaches the limit is itself answered as locked, with the whole minute still
  // to go.
  const auto fifth = login("op", "guess");
  EXPECT_EQ(fifth.outcome, Outcome::locked);
  EXPECT_EQ(fifth.locked_for, 60s);

  now_ += 59s;
  // 60 - 59 leaves 1 s. This try must not extend the lock either, or the login one second later
  // would fail.
  const auto still = login("op", "op-pw");
  EXPECT_EQ(still.outcome, Outcome::locked) << "the right password within the minute";
  EXPECT_EQ(still.locked_for, 1s);
  EXPECT_EQ(login("eng", "eng-pw").outcome, Outcome::ok) << "another name is not locked";

  // Exactly 60 s after the fifth failure the lock is over; the boundary belongs to the free side.
  now_ += 1s;
  EXPECT_EQ(login("op", "op-pw").outcome, Outcome::ok);
  EXPECT_EQ(guard_.failures("op"), 0);
}

TEST_F(Login, ASuccessResetsTheCountAndAnExpiredLockGivesFiveMoreTries) {
  for (int i = 0; i < 4; ++i) login("op", "guess");
  EXPECT_EQ(login("op", "op-pw").outcome, Outcome::ok);
  // Eight failures so far but only four since the success, so none of them locks.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("op", "guess").outcome, Outcome::refused) << i;

  EXPECT_EQ(login("op", "guess").outcome, Outcome::locked);
  now_ += 61s;
  // The count starts from zero after the lock. Had it stayed at five, the first wrong guess here
  // would lock again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("op", "guess").outcome, Outcome::refused) << i;
  EXPECT_EQ(login("op", "guess").outcome, Outcome::locked);
}

TEST_F(Login, UnknownNameIsAnsweredAsAWrongPasswordIs) {
  for (int i = 1; i < LoginGuard::kMaxFailures; ++i) {
    // An unknown name is counted and locked like a known one, so neither the outcome nor the count
    // tells them apart.
    const auto result = login("nobody", "no user has this password");
    EXPECT_EQ(result.outcome, Outcome::refused);
    EXPECT_FALSE(result.role);
    EXPECT_EQ(result.failures, i);
  }
  EXPECT_EQ(login("nobody", "x").outcome, Outcome::locked);
  EXPECT_EQ(login("", "").outcome, Outcome::refused);
}

// Skipping the verify for an unknown name would answer it in microseconds
// against a wrong password's tens of milliseconds; under any load the two
// stay within a factor of ten.
TEST_F(Login, UnknownNameTakesAsLongAsAWrongPassword) {
  // The fastest of three runs is taken, since load can only make a run slower.
  const auto fastest = [&](const std::string& name) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      login(name, "wrong");
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
  };
  // With this call "nobody" comes to four failures and "eng" to three, so neither is locked while
  // it is timed.
  login("nobody", "warm up");  // the dummy hash is made once
  const auto unknown = fastest("nobody");
  const auto wrong = fastest("eng");
  // Both directions are checked: with 30 ms for the unknown name, the wrong password must take
  // more than 3 ms and less than 300 ms.
  EXPECT_GT(unknown * 10, wrong);
  EXPECT_GT(wrong * 10, unknown);
}

TEST_F(Login, NewUsersApplyToTheNextLogin) {
  Users users = station_users();
  // Changes the copy only, and is allowed because the engineer stays.
  users.remove("op");
  guard_.set_users(users);
  EXPECT_EQ(login("op", "op-pw").outcome, Outcome::refused);
  EXPECT_EQ(login("eng", "eng-pw").outcome, Outcome::ok);
}

}  // namespace
