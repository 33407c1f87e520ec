#include "console/my_widget.h"

#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace console {

MyComboBox::MyComboBox(QWidget* parent) : QComboBox(parent) {}

void MyComboBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // accepted so that no parent reacts to it either
    event->accept();
    return;
  }
  Q_EMIT clicked(this);
  QComboBox::mousePressEvent(event);
}

namespace {

// Letters and digits that cannot be taken for one another in bold Arial: no
// 0 O, 1 I L, 2 Z, 5 S, 8 B, 9 G Q, in either case, since the check ignores
// case and an operator may type what the other case looks like.
constexpr std::string_view kCodeAlphabet = "acdefhjkmnprtuvwxyACDEFHJKMNPRTUVWXY3467";

constexpr std::array<Qt::GlobalColor, 5> kNoiseColours = {Qt::darkGray, Qt::darkRed, Qt::darkGreen, Qt::darkBlue,
                                                          Qt::darkMagenta};

}  // namespace

WidgetCode::WidgetCode(QWidget* parent)
    : QLabel(parent), random_(std::random_device{}()), repaint_timer_(new QTimer(this)) {
  QFont code_font("Arial", 30);
  code_font.setBold(true);
  setFont(code_font);
  setAlignment(Qt::AlignCenter);
  reset();
  connect(repaint_timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  repaint_timer_->start(kRepaintMs);
}

int WidgetCode::random_between(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random_);
}

void WidgetCode::reset() {
  // partial shuffle: the first four places are drawn without putting back
  std::string pool(kCodeAlphabet);
  for (int i = 0; i < kCodeLength; ++i) {
    std::swap(pool[i], pool[random_between(i, static_cast<int>(pool.size()) - 1)]);
  }
  setText(QString::fromLatin1(pool.data(), kCodeLength));
}

bool WidgetCode::check(const QString& typed) const {
  return typed.size() == kCodeLength && typed.toLower() == code().toLower();
}

void WidgetCode::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  const int h = height();

  painter.fillRect(rect(), Qt::white);
  painter.setPen(Qt::DashLine);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));

  const Qt::GlobalColor colour = kNoiseColours[random_between(0, static_cast<int>(kNoiseColours.size()) - 1)];
  painter.setPen(QPen(colour, 1, Qt::SolidLine));
  painter.drawLine(0, random_between(0, h), w, random_between(0, h));
  painter.drawLine(random_between(0, w), 0, random_between(0, w), h);

  painter.setPen(Qt::DotLine);
  painter.drawPoint(random_between(0, w), random_between(0, h));

  painter.setPen(Qt::red);
  painter.setFont(font());
  const QFontMetrics metrics(font());
  const QString shown = code();
  int x = (w - metrics.horizontalAdvance(shown)) / 2;
  const int baseline = (h + metrics.ascent() - metrics.descent()) / 2;
  for (const QChar c : shown) {
    painter.drawText(x, baseline, QString(c));
    x += metrics.horizontalAdvance(c);
  }
}

void WidgetCode::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  reset();
}

}  // namespace console
