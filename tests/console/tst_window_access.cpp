// Who is at the window: the login at start, the roles before the
// confirmation code, the lock after idle time, "Log out", the failed
// logins; each in the audit trail with its user.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>

#include <chrono>
#include <filesystem>
#include <memory>

#include "access/audit_log.h"
#include "access/password_hash.h"
#include "access/users_file.h"
#include "console/dut_config_tab.h"
#include "console/station_access.h"
#include "console/testflow_tab.h"
#include "engine/station_config.h"
#include "status/globalvar.h"
#include "support/print_capture.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using access_control::AuditAction;
using console::FactoryToolUI;
using windowrig::OperatorAtDialogs;
using windowrig::PersonAtLogin;
using Answer = OperatorAtDialogs::Answer;
using Try = PersonAtLogin::Try;

class WindowAccess : public testing::Test {
 protected:
  void SetUp() override {
    status::globalvar::clear();
    workdir_.slot(1, {"rfc2217://127.0.0.1:7100", "rfc2217://127.0.0.1:7101"});
    workdir_.write();
    access_control::Users users;
    users.add({"anna", access_control::Role::engineer, access_control::hash_password("anna-pw")});
    users.add({"tom", access_control::Role::technician, access_control::hash_password("tom-pw")});
    users.add({"olga", access_control::Role::operator_, access_control::hash_password("olga-pw")});
    access_control::write_users(access_control::users_path(workdir_.path()).string(), users);
  }

  // The window up, with the clock of its idle time and locks in the test's hand.
  void open() {
    window_ = std::make_unique<FactoryToolUI>(workdir_.path());
    window_->station_access().set_clock([this] { return now_; });
  }
  // The window up and `name` logged in at its first dialog.
  void open_as(const std::string& name) {
    PersonAtLogin person({Try{name, name + "-pw"}});
    open();
    ASSERT_TRUE(windowrig::wait_until([&] { return window_->station_access().user_name() == name; }, 10s));
  }
  std::string status_bar() const { return windowrig::named<QLabel>(*window_, "lbUser")->text().toStdString(); }
  std::vector<access_control::AuditEvent> events(AuditAction action) const {
    std::vector<access_control::AuditEvent> found;
    for (auto& event : access_control::read_audit_logs((workdir_.path() / "audit").string()))
      if (event.action == action) found.push_back(event);
    return found;
  }

  testrig::StationWorkdir workdir_{"KAV200-L7A"};
  testsupport::PrintCapture console_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::unique_ptr<FactoryToolUI> window_;
};

TEST_F(WindowAccess, StartsAtTheLoginAndShowsWhoIsLoggedIn) {
  open_as("tom");
  EXPECT_EQ(status_bar(), "User: tom (technician)");
  const auto logins = events(AuditAction::login);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "tom");
  EXPECT_EQ(logins[0].object, "tom");
  EXPECT_EQ(logins[0].fac_sid, "F01");
  // a START by the window is tom's; one through the status service is the controller's
  window_->button_single_start(1);
  EXPECT_EQ(window_->operator_name("1"), "tom");
}

// Each role reaches the confirmation code of what it may APPLY, and for
// the rest is told who may, without the slots being stopped.
TEST_F(WindowAccess, TheRoleDecidesWhoGetsToTheCode) {
  struct Case {
    const char* user;
    bool dut_config, test_flow;
  };
  for (const Case& c : {Case{"olga", false, false}, Case{"tom", true, false}, Case{"anna", true, true}}) {
    SCOPED_TRACE(c.user);
    open_as(c.user);
    {
      OperatorAtDialogs op({Answer::cancel});
      window_->dut_config_tab()->apply_button()->click();
      EXPECT_EQ(op.dialogs(), c.dut_config ? 1 : 0);
      if (!c.dut_config) {
        ASSERT_EQ(op.boxes().size(), 1u);
        EXPECT_EQ(op.boxes()[0], "APPLY of the Dut Config tab needs a technician or above; olga is an operator.    ");
      }
    }
    {
      OperatorAtDialogs op({Answer::cancel});
      window_->testflow_tab()->apply_button()->click();
      EXPECT_EQ(op.dialogs(), c.test_flow ? 1 : 0);
      if (!c.test_flow) {
        ASSERT_EQ(op.boxes().size(), 1u);
        EXPECT_EQ(op.boxes()[0], "APPLY of the Test Flow tab needs an engineer; " + std::string(c.user) + " is " +
                                     (c.user == std::string("olga") ? "an operator." : "a technician.") + "    ");
      }
    }
    window_.reset();
  }
}

TEST_F(WindowAccess, LocksAfterTheIdleTimeAndTheNextUserTakesOver) {
  open_as("anna");
  PersonAtLogin person({Try{"olga", "olga-pw"}});
  now_ += 29min;
  windowrig::wait_until([] { return false; }, 1500ms);
  EXPECT_EQ(window_->station_access().user_name(), "anna") << "locked before the idle time";
  now_ += 1min;
  ASSERT_TRUE(windowrig::wait_until([&] { return window_->station_access().user_name() == "olga"; }, 10s));
  ASSERT_EQ(person.messages().size(), 1u);
  EXPECT_EQ(person.messages()[0], "The station is locked after 30 min without input. Log in to use it.");
  const auto logouts = events(AuditAction::logout);
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].user, "anna");
  EXPECT_EQ(logouts[0].changes,
            (std::vector<access_control::SettingChange>{{"reason", std::nullopt, "locked after the idle time"}}));
  EXPECT_EQ(status_bar(), "User: olga (operator)");
}

TEST_F(WindowAccess, LogOutInTheFileMenuAsksForTheNextLogin) {
  open_as("anna");
  PersonAtLogin person({Try{"tom", "tom-pw"}});
  windowrig::named<QAction>(*window_, "maLogOut")->trigger();
  EXPECT_EQ(window_->station_access().user_name(), "tom");
  EXPECT_EQ(person.messages(), std::vector<std::string>{"anna logged out. Log in to use the station."});
  const auto logouts = events(AuditAction::logout);
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].object, "anna");
  EXPECT_EQ(events(AuditAction::login).size(), 2u);
}

// Five wrong passwords in a row lock the name for a minute, the right one
// included; each try is counted and shown, and in the trail, where a name
// that is no user's (a password typed into the wrong field) is not written.
TEST_F(WindowAccess, FiveFailedLoginsLockTheNameForAMinute) {
  std::vector<Try> tries(5, Try{"tom", "guess"});
  tries.push_back({"tom", "tom-pw"});
  tries.push_back({"tom-pw", "tom-pw"});
  tries.push_back({"tom", "tom-pw"});
  PersonAtLogin person(tries);
  // the dialog stays open until the lock has run out and tom is in
  person.before_try = [this](int index) {
    if (index == 7) now_ += 61s;
  };
  open();
  ASSERT_TRUE(windowrig::wait_until([&] { return window_->station_access().user_name() == "tom"; }, 20s));
  const auto& messages = person.messages();
  ASSERT_EQ(messages.size(), 8u);
  EXPECT_EQ(messages[0], "Log in to use the station.");
  EXPECT_EQ(messages[1], "Wrong name or password (1 of 5 tries).");
  EXPECT_EQ(messages[4], "Wrong name or password (4 of 5 tries).");
  EXPECT_EQ(messages[5], "Wrong name or password 5 times in a row: this name is locked for 60 s.");
  EXPECT_EQ(messages[6], "Wrong name or password 5 times in a row: this name is locked for 60 s.");
  EXPECT_EQ(messages[7], "Wrong name or password (1 of 5 tries).");
  EXPECT_EQ(status_bar(), "User: tom (technician)  ·  failed logins: 7");

  const auto failed = events(AuditAction::login_failed);
  ASSERT_EQ(failed.size(), 7u);
  EXPECT_EQ(failed[0].object, "tom");
  EXPECT_EQ(failed[6].object, "(unknown name)");
  EXPECT_EQ(events(AuditAction::login).size(), 1u);
}

TEST_F(WindowAccess, OffAsBeforeOrRefusedWithoutUsers) {
  workdir_.common("access_control", "0").write();
  open();
  EXPECT_EQ(window_->station_access().user_name(), "-");
  EXPECT_EQ(window_->findChild<QLabel*>("lbUser"), nullptr);
  EXPECT_EQ(window_->findChild<QAction*>("maLogOut"), nullptr);
  window_.reset();

  std::filesystem::remove(access_control::users_path(workdir_.path()));
  workdir_.common("access_control", "1").write();
  try {
    FactoryToolUI window(workdir_.path());
    ADD_FAILURE() << "started without users";
  } catch (const engine::StartupError& error) {
    EXPECT_NE(std::string(error.what()).find("access control: "), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("config/users"), std::string::npos) << error.what();
  }
}

}  // namespace
