/*
 * Keeps track of who is logged in at the station and decides which actions they may do. With
 * access control disabled it permits every action and sets up neither filter nor timer. Otherwise
 * log_in() repeats the dialog until try_login() succeeds or the dialog is rejected, and a session
 * starts only after its audit event is written. An event filter on the application notes the time
 * of the last input, which a timer compares with the allowed idle time. Logging out and locking
 * both go through end_session(), which asks for the next login itself.
 */
#include "console/station_access.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>

#include "access/audit_event.h"
#include "access/users_file.h"
#include "common/console_print.h"
#include "common/errors.h"
#include "console/login_dialog.h"
#include "console/message_box.h"

namespace console {

namespace ac = access_control;

namespace {

// The idle time is looked at this often: a lock comes at most this late.
constexpr int kIdleCheckMs = 1000;

// Counts only what a person does. Paint or timer events also pass the filter, and counting them
// would keep the station from ever locking.
bool is_input(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
      return true;
    default:
      return false;
  }
}

// The role that may first do the action, for the refusal's text.
ac::Role least_role(ac::Action action) {
  // Tried from the lowest role upwards, so the first one allowed is the least that suffices.
  for (ac::Role role : {ac::Role::operator_, ac::Role::technician, ac::Role::engineer}) {
    if (ac::may(role, action)) return role;
  }
  return ac::Role::engineer;
}

// "an operator", "a technician", "an engineer".
std::string with_article(ac::Role role) {
  const std::string name(ac::role_name(role));
  return (role == ac::Role::technician ? "a " : "an ") + name;
}

const char* action_text(ac::Action action) {
  switch (action) {
    case ac::Action::start_stop:
      return "Starting and stopping a slot";
    case ac::Action::serial_number:
      return "Typing a serial number";
    case ac::Action::dut_config_apply:
      return "APPLY of the Dut Config tab";
    case ac::Action::testflow_apply:
      return "APPLY of the Test Flow tab";
    case ac::Action::threshold_workbook:
      return "Changing the threshold workbook";
    case ac::Action::manage_users:
      return "Changing the users";
  }
  // The switch has no default label, so a compiler that checks enum switches can point out an
  // action without a text. This line serves values outside the list.
  return "This";
}

}  // namespace

StationAccess::StationAccess(const ac::AccessSettings& settings, QWidget* window, QLabel* status, Audit audit,
                             Clock clock)
    : settings_(settings), window_(window), status_(status), audit_(std::move(audit)), clock_(std::move(clock)) {
  last_input_ = clock_();
  if (!settings_.enabled) return;
  // An exception from reading the users leaves the constructor here, whereas try_login() catches a
  // FileError and shows it in the dialog.
  guard_.emplace(ac::read_users(settings_.users_path.string()), [this] { return clock_(); });
  qApp->installEventFilter(this);
  // With an idle time of zero the timer never starts, and the station does not lock by itself.
  if (settings_.lock_after.count() > 0) {
    connect(&idle_timer_, &QTimer::timeout, this, &StationAccess::check_idle);
    idle_timer_.start(kIdleCheckMs);
  }
  show_user();
}

StationAccess::~StationAccess() {
  if (settings_.enabled) qApp->removeEventFilter(this);
}

std::string StationAccess::user_name() const {
  if (!settings_.enabled) return ac::kNoUser;
  // An empty name means nobody is logged in, which differs from kNoUser, given when access control
  // is off.
  return user_ ? *user_ : std::string();
}

bool StationAccess::log_in(bool may_quit, const QString& why) {
  if (!settings_.enabled || user_) return true;
  // exec() runs its own event loop, so a click or timer can call this again while the dialog is
  // open. That second call gets false instead of a second dialog.
  if (asking_) return false;
  asking_ = true;
  LoginDialog dialog(window_, may_quit);
  dialog_ = &dialog;
  dialog.set_message(why);
  bool logged_in = false;
  while (!logged_in) {
    if (dialog.exec() != QDialog::Accepted) break;
    const std::string name = dialog.name_input()->text().trimmed().toStdString();
    std::string password = dialog.password_input()->text().toStdString();
    // Emptied before the try, so the dialog does not still hold the password when it is shown
    // again.
    dialog.password_input()->clear();
    const std::optional<QString> retry = try_login(name, password);
    if (!retry) {
      logged_in = true;
    } else {
      dialog.set_message(*retry);
      dialog.password_input()->setFocus();
    }
  }
  // The dialog lives on this function's stack, so the pointer must not outlast it.
  dialog_ = nullptr;
  asking_ = false;
  // The idle time starts afresh with the new session.
  last_input_ = clock_();
  return logged_in;
}

// Returns nothing when the login succeeded, otherwise the text that tells the operator why to try
// again.
std::optional<QString> StationAccess::try_login(const std::string& name, std::string& password) {
  // the file as it is now: users added or removed since start-up count
  ac::Users users;
  try {
    users = ac::read_users(settings_.users_path.string());
    guard_->set_users(users);
  } catch (const common::FileError& error) {
    common::try_print(error.what());
    return QString::fromStdString(std::string("The users cannot be read: ") + error.what());
  }
  const ac::LoginGuard::Result result = guard_->login(name, password);
  if (result.outcome == ac::LoginGuard::Outcome::ok) {
    ac::AuditEvent event = ac::new_audit_event(ac::AuditAction::login, name);
    event.user = name;
    try {
      audit_(std::move(event));
    } catch (const common::FileError& error) {
      // nobody is logged in whom the trail does not know of
      return QString::fromStdString(std::string("The audit trail cannot be written: ") + error.what());
    }
    user_ = name;
    role_ = *result.role;
    // After two failed tries the status shows "failed logins: 2" for the whole session, while the
    // running count starts again from 0 for the next one.
    failed_before_login_ = failed_since_login_;
    failed_since_login_ = 0;
    show_user();
    common::try_print("logged in: " + name + " (" + std::string(ac::role_name(role_)) + ")");
    return std::nullopt;
  }
  ++failed_since_login_;
  // a password typed into the name field must not reach the trail
  const bool known = users.find(name) != nullptr;
  ac::AuditEvent event = ac::new_audit_event(ac::AuditAction::login_failed, known ? name : "(unknown name)");
  try {
    audit_(std::move(event));
  } catch (const common::FileError& error) {
    // The login is refused either way, so a trail that cannot be written is only printed here; for
    // a successful login it is a reason to refuse.
    common::try_print(error.what());
  }
  show_user();
  if (result.outcome == ac::LoginGuard::Outcome::locked) {
    return QString("Wrong name or password %1 times in a row: this name is locked for %2 s.")
        .arg(result.failures)
        .arg(result.locked_for.count());
  }
  return QString("Wrong name or password (%1 of %2 tries).").arg(result.failures).arg(ac::LoginGuard::kMaxFailures);
}

void StationAccess::log_out() {
  if (!settings_.enabled || !user_) return;
  const QString name = QString::fromStdString(*user_);
  end_session("logged out", name + " logged out. Log in to use the station.");
}

void StationAccess::lock() {
  if (!settings_.enabled || !user_) return;
  end_session(
      "locked after the idle time",
      QString("The station is locked after %1 min without input. Log in to use it.").arg(settings_.lock_after.count()));
}

void StationAccess::end_session(const char* reason, const QString& why) {
  ac::AuditEvent event = ac::new_audit_event(ac::AuditAction::logout, *user_);
  event.user = *user_;
  event.changes.push_back({"reason", std::nullopt, std::string(reason)});
  try {
    audit_(std::move(event));
  } catch (const common::FileError& error) {
    // the session ends all the same: a station left open is the worse fault
    common::try_print(error.what());
  }
  common::try_print(*user_ + " " + reason);
  // Must come after the event and the printed line, which still need the name, and before
  // log_in(), which returns at once while a user is set.
  user_.reset();
  show_user();
  log_in(false, why);
}

// Tells the operator the reason before it returns false, so a caller need only give up the action.
// The box waits for OK, so the call can take a while.
bool StationAccess::permits(ac::Action action, QWidget* parent) {
  if (!settings_.enabled) return true;
  if (user_ && ac::may(role_, action)) return true;
  const std::string who = user_ ? *user_ + " is " + with_article(role_) : std::string("nobody is logged in");
  const ac::Role least = least_role(action);
  tell(parent, QString::fromStdString(std::string(action_text(action)) + " needs " + with_article(least) +
                                      (least == ac::Role::engineer ? "" : " or above") + "; " + who + ".    "));
  return false;
}

void StationAccess::show_user() {
  // The label is optional; without one the session works the same, only unseen.
  if (!status_) return;
  QString text =
      user_ ? QString("User: %1 (%2)")
                  .arg(QString::fromStdString(*user_), QString::fromStdString(std::string(ac::role_name(role_))))
            : QString("User: nobody logged in");
  // whoever logs in sees the failed tries before them
  const int failed = user_ ? failed_before_login_ : failed_since_login_;
  if (failed > 0) text += QString("  ·  failed logins: %1").arg(failed);
  status_->setText(text);
}

bool StationAccess::eventFilter(QObject* watched, QEvent* event) {
  if (is_input(event->type())) last_input_ = clock_();
  // The base class returns false, so the event goes on to its receiver: input is noted here, never
  // swallowed.
  return QObject::eventFilter(watched, event);
}

void StationAccess::check_idle() {
  if (!user_ || asking_) return;
  // With 10 min allowed and a check each second, the lock comes between 10 min and about 10 min 1
  // s after the last input.
  if (clock_() - last_input_ >= settings_.lock_after) lock();
}

}  // namespace console
