/*
 * Refits a line edit's font whenever its text changes or it is resized; the filter only watches
 * and passes each event on.
 */
#include "console/text_fit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>

namespace console {

namespace {

constexpr int kSmallestPoints = 12;

}  // namespace

void TextFit::keep_whole(QLineEdit* field) {
  new TextFit(field);
}

TextFit::TextFit(QLineEdit* field) : QObject(field), field_(field), designed_points_(field->font().pointSize()) {
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, &TextFit::fit);
  fit();
}

bool TextFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::Resize) fit();
  return QObject::eventFilter(watched, event);
}

// Starts from the designed size each time, which is how the font grows back. Designed at 20
// points, it goes down one point at a time until the text fits or 12 is reached; a design of 12 or
// less stays as it is.
void TextFit::fit() {
  const int frame = field_->hasFrame() ? field_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
  // the editor keeps 2 pixels a side besides its frame
  const int room = field_->width() - 2 * frame - 4;
  QFont font = field_->font();
  int points = designed_points_;
  font.setPointSize(points);
  while (points > kSmallestPoints && QFontMetrics(font).horizontalAdvance(field_->text()) > room) {
    font.setPointSize(--points);
  }
  if (font.pointSize() != field_->font().pointSize()) field_->setFont(font);
}

}  // namespace console
