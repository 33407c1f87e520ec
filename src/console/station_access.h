#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "access/access_settings.h"
#include "access/login_guard.h"
#include "access/roles.h"
#include "console/login_dialog.h"

class QLabel;
class QWidget;

namespace access_control {
struct AuditEvent;
}

namespace console {

// Who is at the station's window: the login at start, the lock after idle
// time, "Log out", and whether the one logged in may do a thing. With
// access control off nobody logs in and everything is allowed. GUI thread
// only.
class StationAccess : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Writes an audit entry before the login or logout it tells of takes
  // effect; throws common::FileError when it cannot.
  using Audit = std::function<void(access_control::AuditEvent)>;

  // Throws common::FileError for a users file that cannot be read (a
  // tampered one too) while access control is on.
  StationAccess(const access_control::AccessSettings& settings, QWidget* window, QLabel* status, Audit audit,
                Clock clock = std::chrono::steady_clock::now);
  ~StationAccess() override;

  bool enabled() const { return settings_.enabled; }
  // The one logged in; "-" while access control is off, empty while nobody is.
  std::string user_name() const;

  // Shows the login dialog until somebody logs in; false when the operator
  // quit it (only where `may_quit`), and at once true with access control off.
  // `why` heads the dialog.
  bool log_in(bool may_quit, const QString& why = "Log in to use the station.");
  // Ends the session and asks for the next login.
  void log_out();
  // Ends the session after the idle time without input, as log_out does.
  void lock();

  // Whether the one logged in may do it; otherwise a box says who may.
  bool permits(access_control::Action action, QWidget* parent);

  // The clock of the idle time and of the failed logins' lock.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // The dialog while it is shown (for tests and screenshots).
  LoginDialog* dialog() const { return dialog_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One try of the dialog's name and password; the message for the next
  // try, or nothing once logged in.
  std::optional<QString> try_login(const std::string& name, std::string& password);
  // Ends the session and asks for the next login, headed by `why`.
  void end_session(const char* reason, const QString& why);
  void show_user();
  void check_idle();

  const access_control::AccessSettings settings_;
  QWidget* const window_;
  QLabel* const status_;
  const Audit audit_;
  Clock clock_;
  std::optional<access_control::LoginGuard> guard_;
  std::optional<std::string> user_;
  access_control::Role role_ = access_control::Role::operator_;
  int failed_since_login_ = 0;   // failed logins of any name since the last login
  int failed_before_login_ = 0;  // those before the session now
  std::chrono::steady_clock::time_point last_input_;
  QTimer idle_timer_;
  QPointer<LoginDialog> dialog_;
  bool asking_ = false;  // a login dialog is open: a lock then asks no second one
};

}  // namespace console
