#pragma once

#include <QString>

class QWidget;

namespace console {

// The console's message to the operator: a modal box without icon, titled
// "!!!", with an OK button.
void tell(QWidget* parent, const QString& text);

}  // namespace console
