// The routing of slot lines to the DUT Status tab.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>

#include "console/factory_test_ui_tool.h"

namespace console {

namespace {

// A state word, the status field's text for it, its background and its
// text colour.
struct StateWord {
  const char* word;
  const char* text;
  const char* background;
  const char* colour;
};

constexpr const char* kWhite = "rgb(255, 255, 255)";
// white on the yellow of RUN can hardly be read
constexpr const char* kDark = "rgb(0, 0, 0)";

// Searched in order, and the first word found in the lowercased line wins: a line with both "run"
// and "fail" shows RUN. The words must therefore be lower case.
constexpr StateWord kStateWords[] = {
    {"idle", "IDLE", "rgb(0, 170, 255)", kWhite}, {"sync", "SYNC", "rgb(0, 170, 255)", kWhite},
    {"run", "RUN", "rgb(255, 255, 0)", kDark},    {"loading", "Loading", "rgb(0, 128, 0)", kWhite},
    {"pass", "PASS", "rgb(0, 170, 0)", kWhite},   {"fail", "FAIL", "rgb(255, 0, 0)", kWhite},
    {"finish", nullptr, nullptr, nullptr},
};

}  // namespace

void FactoryToolUI::signal_print_log(QPlainTextEdit* pane, const QString& log, const QString& /*err_msg*/) {
  const int n = slot_of(pane);
  // The arrays below are indexed with n - 1, so a pane that belongs to no slot ends here.
  if (n < 1 || n > 4) return;
  SlotWidgets& slot = slots_[n - 1];
  // The counter gets the line before the routing, because state lines return early and would
  // otherwise never reach it.
  if (verdicts_[n - 1].line(log.toStdString())) show_totals();
  if (log.contains("[state]")) {
    const QString lower = log.toLower();
    for (const StateWord& state : kStateWords) {
      if (!lower.contains(state.word)) continue;
      const QString word = state.word;
      if (word == "finish") {
        slot.pbStart->setEnabled(true);
        slot.pbStart->setDown(false);
      } else {
        if (word == "idle") {
          // Clearing the feed also drops lines still waiting, so none of them is drawn after the
          // pane was emptied.
          panes_[n - 1]->clear();
          slot.lbMAC->clear();
        }
        _state_change(n, state.text, QString("background-color: %1; color: %2;").arg(state.background, state.colour));
      }
      break;
    }
    // A state line is never shown in the pane, even when it holds none of the known words.
    return;
  }
  // The address is taken as the last 12 characters, so nothing may follow it: "[mac]A1B2C3D4E5F6"
  // gives "A1B2C3D4E5F6".
  if (log.contains("[mac]")) slot.lbMAC->setText(log.right(12));
  panes_[n - 1]->add(log);
  // Starting a running timer again would reset its interval, and a steady stream of lines could
  // then put off the drawing without end.
  if (!pane_timer_.isActive()) pane_timer_.start();
}

void FactoryToolUI::_state_change(int slot, const QString& text, const QString& style) {
  QLineEdit* field = slots_[slot - 1].leStatus;
  field->setText(text);
  field->setStyleSheet(style);
}

void FactoryToolUI::show_totals() {
  ui.lbTotalStatus->setText(QString("%1/%2").arg(passed_count()).arg(tested_count()));
}

long long FactoryToolUI::passed_count() const {
  long long sum = 0;
  for (const auto& counter : verdicts_) sum += counter.passed();
  return sum;
}

long long FactoryToolUI::tested_count() const {
  long long sum = 0;
  for (const auto& counter : verdicts_) sum += counter.tested();
  return sum;
}

void FactoryToolUI::flush_panes() {
  for (int n = 1; n <= 4; ++n) {
    const int count = panes_[n - 1]->flush();
    if (count > 0) Q_EMIT lines_shown(n, count);
  }
}

}  // namespace console
