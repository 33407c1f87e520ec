/*
 * Shows the operator short messages, either holding the caller until OK or opening a box that
 * returns at once. A start-up failure goes to the stream first, so it is written even while the
 * box still waits.
 */
#include "console/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace console {

void tell(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, "!!!", text, QMessageBox::Ok, parent);
  box.exec();
}

QMessageBox* tell_later(QWidget* parent, const QString& text, QMessageBox* box) {
  if (box) {
    box->setText(text);
    return box;
  }
  box = new QMessageBox(QMessageBox::NoIcon, "!!!", text, QMessageBox::Ok, parent);
  // The caller's pointer dangles once the box closes, so a closed box must not be passed back as
  // `box`.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

void tell_startup_failure(const std::string& reason, std::ostream& err, bool show_box) {
  err << "kav-station: cannot start: " << reason << std::endl;
  if (show_box) tell(nullptr, QString::fromStdString("kav-station cannot start: " + reason + "    "));
}

bool boxes_can_be_seen() {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

}  // namespace console
