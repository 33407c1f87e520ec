#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace layoutcheck {

inline std::string name_of(const QWidget* widget) {
  return widget->objectName().toStdString();
}

inline std::string rect_text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The widgets the layout names and the operator can see, as they are drawn
// now; Qt's own parts (scroll bars, viewports, tab bars) are left to Qt.
inline std::vector<QWidget*> shown_widgets(QWidget& window) {
  std::vector<QWidget*> shown;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    const QString name = widget->objectName();
    if (name.isEmpty() || name.startsWith("qt_") || !widget->isVisibleTo(&window)) continue;
    shown.push_back(widget);
  }
  return shown;
}

// How a widget's own content is cut, or empty: a layout squeezed below its
// minimum, a text that does not fit.
inline std::string cut_content(const QWidget& widget) {
  const QSize size = widget.size();
  if (const QLayout* layout = widget.layout()) {
    const QSize needs = layout->totalMinimumSize();
    if (size.width() < needs.width() || size.height() < needs.height()) {
      return "is squeezed below its layout's minimum " + std::to_string(needs.width()) + "x" +
             std::to_string(needs.height()) + ": " + rect_text(widget.geometry());
    }
  }
  QString text;
  int room = 0;
  if (auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (label->wordWrap() || label->text().isEmpty()) return {};
    text = label->text();
    room = label->contentsRect().width() - 2 * label->margin() - label->indent();
  } else if (auto* button = qobject_cast<const QPushButton*>(&widget)) {
    text = button->text();
    room = button->width() - 4;
  } else if (auto* field = qobject_cast<const QLineEdit*>(&widget)) {
    text = field->text();
    const int frame = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    room = field->width() - 2 * frame - 4;
  } else if (auto* box = qobject_cast<const QCheckBox*>(&widget)) {
    const QSize needs = box->sizeHint();
    if (size.width() < needs.width()) return "shows its text cut: " + rect_text(widget.geometry());
    return {};
  }
  if (text.isEmpty()) return {};
  const int needs = widget.fontMetrics().horizontalAdvance(text);
  if (needs > room) {
    return "shows \"" + text.toStdString() + "\" cut: " + std::to_string(room) + " of " + std::to_string(needs) +
           " pixels";
  }
  return {};
}

// What is wrong with the window as drawn: a named widget that reaches past
// the window or past its parent (cut off), that lies over a sibling, or
// that is smaller than its content needs. `may_overlap` names the pairs the
// layout lays over each other on purpose.
inline std::vector<std::string> layout_faults(QWidget& window,
                                              const std::function<bool(const QWidget*, const QWidget*)>& may_overlap) {
  std::vector<std::string> faults;
  const std::vector<QWidget*> shown = shown_widgets(window);
  for (QWidget* widget : shown) {
    const QRect in_window(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    if (!window.rect().contains(in_window)) {
      faults.push_back(name_of(widget) + " reaches past the window: " + rect_text(in_window));
    }
    QWidget* parent = widget->parentWidget();
    if (parent && parent != &window && !parent->rect().contains(widget->geometry())) {
      faults.push_back(name_of(widget) + " is cut by its parent " + name_of(parent) + ": " +
                       rect_text(widget->geometry()) + " in " + rect_text(parent->rect()));
    }
    if (const std::string cut = cut_content(*widget); !cut.empty()) faults.push_back(name_of(widget) + " " + cut);
  }
  for (std::size_t a = 0; a < shown.size(); ++a) {
    for (std::size_t b = a + 1; b < shown.size(); ++b) {
      if (shown[a]->parentWidget() != shown[b]->parentWidget()) continue;
      if (!shown[a]->geometry().intersects(shown[b]->geometry())) continue;
      if (may_overlap(shown[a], shown[b]) || may_overlap(shown[b], shown[a])) continue;
      faults.push_back(name_of(shown[a]) + " and " + name_of(shown[b]) +
                       " overlap: " + rect_text(shown[a]->geometry()) + " / " + rect_text(shown[b]->geometry()));
    }
  }
  return faults;
}

}  // namespace layoutcheck
