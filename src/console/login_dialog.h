#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace console {

// Asks who is at the station: a name and a password, with a line saying why
// it asks (the start, a lock) or why the last try failed.
class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  // Without `may_quit` the dialog has no way out but a login: the station
  // is locked and stays so.
  LoginDialog(QWidget* parent, bool may_quit);

  void set_message(const QString& text);

  QLineEdit* name_input() const { return name_; }
  QLineEdit* password_input() const { return password_; }
  QLabel* message() const { return message_; }
  QPushButton* login_button() const { return login_; }
  QPushButton* quit_button() const { return quit_; }  // null without may_quit

 public Q_SLOTS:
  void reject() override;

 private:
  const bool may_quit_;
  QLineEdit* name_;
  QLineEdit* password_;
  QLabel* message_;
  QPushButton* login_;
  QPushButton* quit_ = nullptr;
};

}  // namespace console
