/*
 * Builds the modal login form and turns its buttons into the dialog's result: "Log in" or Enter
 * accepts, "Quit" rejects. Nothing here judges the name or password; the caller reads both fields
 * after exec() returns and may set a new message and run the same dialog again. Whether the
 * operator may leave without a login is fixed at construction.
 */
#include "console/login_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

LoginDialog::LoginDialog(QWidget* parent, bool may_quit)
    : QDialog(parent),
      may_quit_(may_quit),
      name_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      message_(new QLabel(this)),
      login_(new QPushButton("Log in", this)) {
  setWindowTitle("Log in");
  setModal(true);
  // a locked station's dialog has nothing to close it with
  if (!may_quit) setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
  QFont font = this->font();
  font.setPointSize(14);
  setFont(font);
  name_->setObjectName("leUser");
  name_->setMaxLength(32);
  password_->setObjectName("lePassword");
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(256);
  message_->setObjectName("lbLoginMessage");
  message_->setWordWrap(true);
  message_->setMinimumWidth(360);
  login_->setDefault(true);

  auto* fields = new QFormLayout;
  fields->addRow("Name", name_);
  fields->addRow("Password", password_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(login_);
  if (may_quit) {
    quit_ = new QPushButton("Quit", this);
    buttons->addWidget(quit_);
    // The pointer names the base's slot, but the call is virtual, so the override below still
    // decides.
    connect(quit_, &QPushButton::clicked, this, &QDialog::reject);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  connect(login_, &QPushButton::clicked, this, &QDialog::accept);
  name_->setFocus();
}

void LoginDialog::set_message(const QString& text) {
  message_->setText(text);
}

// Closing the window arrives here as well, so this one test covers each way to dismiss the dialog.
void LoginDialog::reject() {
  // Escape on a locked station's dialog leaves it where it is
  if (may_quit_) QDialog::reject();
}

}  // namespace console
