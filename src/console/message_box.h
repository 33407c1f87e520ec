#pragma once

#include <QString>

#include <ostream>
#include <string>

class QMessageBox;
class QWidget;

namespace console {

// The console's message to the operator: a modal box without icon, titled
// "!!!", with an OK button.
void tell(QWidget* parent, const QString& text);

// The same box without waiting for the operator: it blocks the window, not
// the caller (a slot start from the status poll goes on), and deletes itself
// when closed. `box`, when it still shows an earlier message, takes the new
// text instead of a second box opening.
QMessageBox* tell_later(QWidget* parent, const QString& text, QMessageBox* box = nullptr);

// Why the station does not start: the line "kav-station: cannot start: ..."
// on `err` and, when `show_box`, a box saying the same, which the operator
// closes before the process ends.
void tell_startup_failure(const std::string& reason, std::ostream& err, bool show_box);

// Whether a message box can be seen here: not on Qt's offscreen or minimal
// platform, where a box would wait for an OK nobody can give.
bool boxes_can_be_seen();

}  // namespace console
