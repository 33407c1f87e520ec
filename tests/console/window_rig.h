#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/factory_test_ui_tool.h"
#include "console/login_dialog.h"
#include "console/my_widget.h"
#include "console/verificationCode.h"
#include "support/station_workdir.h"
#include "support/timing.h"

namespace windowrig {

// A widget or action of the window by its object name, as the operator's
// scripts address it; fails the test where there is none.
template <typename T>
T* named(const QObject& window, const char* name) {
  T* found = window.findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Runs the window's events until `done` holds or the time is up.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  const qint64 limit = testsupport::within(timeout).count();
  while (!done()) {
    if (clock.elapsed() > limit) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// What the operator does in the confirmation dialogs and message boxes that
// the window opens while a test's action runs: answers each dialog in turn
// (the right code, a wrong one or Cancel) and accepts every message box,
// keeping its text.
class OperatorAtDialogs {
 public:
  enum class Answer { right_code, wrong_code, cancel, escape };

  explicit OperatorAtDialogs(std::vector<Answer> answers) : answers_(std::move(answers)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start();
  }

  const std::vector<std::string>& boxes() const { return boxes_; }
  int dialogs() const { return dialogs_; }
  std::vector<std::string> titles() const { return titles_; }

 private:
  void look() {
    QWidget* modal = QApplication::activeModalWidget();
    // a dialog made afresh may sit at the address of the one before it
    if (!modal || modal->property("answered").toBool()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      modal->setProperty("answered", true);
      boxes_.push_back(box->text().toStdString());
      box->accept();
      return;
    }
    auto* dialog = qobject_cast<console::verifyDialog*>(modal);
    if (!dialog) return;
    modal->setProperty("answered", true);
    titles_.push_back(dialog->windowTitle().toStdString());
    const Answer answer = dialogs_ < static_cast<int>(answers_.size()) ? answers_[dialogs_] : Answer::cancel;
    ++dialogs_;
    switch (answer) {
      case Answer::right_code:
        dialog->code_input()->setText(dialog->code_widget()->text());
        dialog->ok_button()->click();
        break;
      case Answer::wrong_code:
        // four characters that cannot all be the code's: one repeats
        dialog->code_input()->setText("zzzz");
        dialog->ok_button()->click();
        break;
      case Answer::cancel:
        dialog->cancel_button()->click();
        break;
      case Answer::escape:
        dialog->reject();
        break;
    }
  }

  std::vector<Answer> answers_;
  QTimer timer_;
  int dialogs_ = 0;
  std::vector<std::string> boxes_;
  std::vector<std::string> titles_;
};

// Who comes to the login dialogs the window opens: each dialog takes the
// next name and password, typed and sent with "Log in"; past the list the
// dialogs are left open. Keeps each dialog's message as it was when shown.
class PersonAtLogin {
 public:
  struct Try {
    std::string name;
    std::string password;
  };

  explicit PersonAtLogin(std::vector<Try> tries) : tries_(std::move(tries)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start();
  }

  // Runs before the try of that index (from 0): what passes between two tries.
  std::function<void(int index)> before_try;

  int tried() const { return tried_; }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  void look() {
    auto* dialog = qobject_cast<console::LoginDialog*>(QApplication::activeModalWidget());
    // a try hides the dialog until the next one is asked for
    if (!dialog || !dialog->isVisible() || tried_ >= static_cast<int>(tries_.size())) return;
    messages_.push_back(dialog->message()->text().toStdString());
    if (before_try) before_try(tried_);
    const Try& next = tries_[tried_++];
    dialog->name_input()->setText(QString::fromStdString(next.name));
    dialog->password_input()->setText(QString::fromStdString(next.password));
    dialog->login_button()->click();
  }

  std::vector<Try> tries_;
  QTimer timer_;
  int tried_ = 0;
  std::vector<std::string> messages_;
};

}  // namespace windowrig
