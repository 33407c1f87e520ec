#pragma once

#include <QDialog>
#include <optional>

class QLineEdit;
class QPushButton;

namespace console {

class WidgetCode;

// Modal question that guards a configuration write: the operator must copy
// the random code shown, or cancel.
class verifyDialog : public QDialog {
  Q_OBJECT

 public:
  explicit verifyDialog(QWidget* parent = nullptr);

  // Shows the dialog modally. OK gives whether the typed text is the code;
  // Cancel, Escape or the close button give no result; any other end gives
  // false.
  std::optional<bool> getText();

  WidgetCode* code_widget() const { return code_; }
  QLineEdit* code_input() const { return input_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

 public Q_SLOTS:
  void reject() override;

 private:
  enum class Ending { kOther, kOk, kCancelled };

  WidgetCode* code_;
  QLineEdit* input_;
  QPushButton* ok_;
  QPushButton* cancel_;
  Ending ending_ = Ending::kOther;
};

}  // namespace console
