#include "console/message_box.h"

#include <QMessageBox>

namespace console {

void tell(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, "!!!", text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace console
