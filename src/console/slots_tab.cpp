/*
 * Ties the widgets of the four slot columns to signals and routes each slot's lines to them.
 * bind() has to run once the layout has built and named the widgets, and before lines are shown,
 * since it fills the column pointers and creates the pane feeds. A line goes to the verdict
 * counter first, then either to the status handling or to the MAC label and the pane. Pane lines
 * wait in their feed until one timer, shared by the four slots, draws them.
 */
#include "console/slots_tab.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "console/pane_feed.h"
#include "console/text_fit.h"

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

// The order matters: show_state() stops at the first word the line contains. "finish" has no text
// or colours because it is handled before they are read.
constexpr StateWord kStateWords[] = {
    {.word = "idle", .text = "IDLE", .background = "rgb(0, 170, 255)", .colour = kWhite},
    {.word = "sync", .text = "SYNC", .background = "rgb(0, 170, 255)", .colour = kWhite},
    {.word = "run", .text = "RUN", .background = "rgb(255, 255, 0)", .colour = kDark},
    {.word = "loading", .text = "Loading", .background = "rgb(0, 128, 0)", .colour = kWhite},
    {.word = "pass", .text = "PASS", .background = "rgb(0, 170, 0)", .colour = kWhite},
    {.word = "fail", .text = "FAIL", .background = "rgb(255, 0, 0)", .colour = kWhite},
    {.word = "finish", .text = nullptr, .background = nullptr, .colour = nullptr},
};

}  // namespace

SlotsTab::SlotsTab(QWidget* parent) : QWidget(parent) {}

// Defined here because the header only declares PaneFeed, and the unique_ptr members need the
// complete type to delete it.
SlotsTab::~SlotsTab() = default;

void SlotsTab::bind() {
  for (int n = 1; n <= 4; ++n) {
    Column& column = columns_[n - 1];
    const QString number = QString::number(n);
    // The names end in the slot number, such as tbLog1. The page must hold all of them: findChild
    // gives null for a missing one, and the feed uses its pane at once.
    column.tbLog = findChild<QPlainTextEdit*>("tbLog" + number);
    column.leStatus = findChild<QLineEdit*>("leStatus" + number);
    TextFit::keep_whole(column.leStatus);
    column.lbMAC = findChild<QLabel*>("lbMAC" + number);
    column.pbStart = findChild<QPushButton*>("pbStart" + number);
    column.pbStop = findChild<QPushButton*>("pbStop" + number);
    panes_[n - 1] = std::make_unique<PaneFeed>(column.tbLog);
    // The slot number is captured by value, since the loop variable is gone by the time of a
    // click.
    connect(column.pbStart, &QPushButton::clicked, this, [this, n] { Q_EMIT start_clicked(n); });
    connect(column.pbStop, &QPushButton::clicked, this, [this, n] { Q_EMIT stop_clicked(n); });
  }
  all_start_ = findChild<QPushButton*>("pbAllStart");
  all_stop_ = findChild<QPushButton*>("pbAllStop");
  connect(all_start_, &QPushButton::clicked, this, &SlotsTab::all_start_clicked);
  connect(all_stop_, &QPushButton::clicked, this, &SlotsTab::all_stop_clicked);
  // Single shot, so the timer runs only after a line has come in and a quiet station causes no
  // redraws.
  pane_timer_.setSingleShot(true);
  pane_timer_.setInterval(kPaneRedrawMs);
  connect(&pane_timer_, &QTimer::timeout, this, &SlotsTab::flush_panes);
  // Takes the normal route of a state line, so it has to come after the feeds and labels are set
  // up.
  for (int n = 1; n <= 4; ++n) show_line(n, "[state]idle");
}

void SlotsTab::show_line(int n, const QString& log) {
  if (n < 1 || n > 4) return;
  if (verdicts_[n - 1].line(log.toStdString())) Q_EMIT totals_changed();
  // The tag must match in its exact case, but the word may be in either: "[state]PASS" is looked
  // up as "[state]pass".
  if (log.contains("[state]")) {
    show_state(n, log.toLower());
    return;
  }
  if (log.contains("[mac]")) columns_[n - 1].lbMAC->setText(log.right(12));
  add_to_pane(n, log);
}

void SlotsTab::show_state(int n, const QString& lower) {
  Column& column = columns_[n - 1];
  for (const StateWord& state : kStateWords) {
    if (!lower.contains(state.word)) continue;
    const QString word = state.word;
    // Only frees START; the status field keeps its last word, so a PASS or FAIL stays readable,
    // and state_shown is not emitted.
    if (word == "finish") {
      set_starting(n, false);
    } else {
      if (word == "idle") {
        panes_[n - 1]->clear();
        column.lbMAC->clear();
      }
      column.leStatus->setText(state.text);
      column.leStatus->setStyleSheet(QString("background-color: %1; color: %2;").arg(state.background, state.colour));
      Q_EMIT state_shown(n);
    }
    return;
  }
}

void SlotsTab::add_to_pane(int n, const QString& text) {
  panes_[n - 1]->add(text);
  if (!pane_timer_.isActive()) pane_timer_.start();
}

void SlotsTab::set_starting(int n, bool starting) {
  QPushButton* start = columns_[n - 1].pbStart;
  // Disabling is what refuses clicks; the down state only makes the button look pressed.
  start->setEnabled(!starting);
  start->setDown(starting);
}

void SlotsTab::reset_mac(int n) {
  columns_[n - 1].lbMAC->setText("000000000000");
}

QString SlotsTab::status_text(int n) const {
  return columns_[n - 1].leStatus->text();
}

long long SlotsTab::passed() const {
  long long sum = 0;
  for (const auto& counter : verdicts_) sum += counter.passed();
  return sum;
}

long long SlotsTab::tested() const {
  long long sum = 0;
  for (const auto& counter : verdicts_) sum += counter.tested();
  return sum;
}

void SlotsTab::flush_panes() {
  for (int n = 1; n <= 4; ++n) {
    const int count = panes_[n - 1]->flush();
    // A slot with nothing waiting gives 0 and emits no signal.
    if (count > 0) Q_EMIT lines_shown(n, count);
  }
}

}  // namespace console
