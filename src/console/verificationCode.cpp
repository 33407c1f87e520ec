#include "console/verificationCode.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "console/my_widget.h"

namespace console {

verifyDialog::verifyDialog(QWidget* parent)
    : QDialog(parent),
      code_(new WidgetCode(this)),
      input_(new QLineEdit(this)),
      ok_(new QPushButton("OK", this)),
      cancel_(new QPushButton("Cancel", this)) {
  setWindowTitle("verify Dialog");
  setModal(true);

  code_->setMinimumSize(220, 80);
  input_->setMaxLength(WidgetCode::kCodeLength);
  input_->setPlaceholderText("Enter Verification Code");
  QFont input_font = input_->font();
  input_font.setPointSize(16);
  input_->setFont(input_font);
  // room for the whole hint in the larger font: the frame, the editor's own
  // margin of 2 pixels a side, and a little air
  const QFontMetrics metrics(input_font);
  const int frame = input_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, input_);
  input_->setMinimumWidth(metrics.horizontalAdvance(input_->placeholderText()) + 2 * frame + 4 + 8);
  ok_->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(code_);
  layout->addWidget(input_);
  layout->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, [this] {
    ending_ = Ending::kOk;
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &verifyDialog::reject);
  input_->setFocus();
}

void verifyDialog::reject() {
  // Escape and the window's close button come here as well as Cancel
  ending_ = Ending::kCancelled;
  QDialog::reject();
}

std::optional<bool> verifyDialog::getText() {
  ending_ = Ending::kOther;
  exec();
  switch (ending_) {
    case Ending::kOk:
      return code_->check(input_->text());
    case Ending::kCancelled:
      return std::nullopt;
    case Ending::kOther:
      break;
  }
  return false;
}

}  // namespace console
