#pragma once

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

#include "engine/verdict_counter.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QString;

namespace console {

class PaneFeed;

// The "DUT Status" tab: the four slot columns (log pane, status field, MAC,
// START and STOP) and the buttons for all slots. Routes each slot's lines to
// its column and counts the verdicts among them; starting and stopping the
// slots is the window's, asked for by the signals.
class SlotsTab : public QWidget {
  Q_OBJECT

 public:
  // Pane lines wait at most this long before they are drawn.
  static constexpr int kPaneRedrawMs = 30;

  explicit SlotsTab(QWidget* parent = nullptr);
  ~SlotsTab() override;

  // Takes the columns' widgets, which the window's layout has built into
  // this page, and shows every slot idle.
  void bind();

  // Routes one line of slot n (1 to 4) to its pane, status field, MAC label
  // or START button.
  void show_line(int n, const QString& log);
  // Puts a line into slot n's pane as it is, read for no state or MAC.
  void add_to_pane(int n, const QString& text);
  // START stays pressed and disabled while slot n starts or tests.
  void set_starting(int n, bool starting);
  // The MAC label as it is while no module is known.
  void reset_mac(int n);
  QString status_text(int n) const;
  QPlainTextEdit* pane(int n) const { return columns_.at(n - 1).tbLog; }

  // Modules passed and tested since start-up, over all slots.
  long long passed() const;
  long long tested() const;

  // For the window and tests: the buttons for all slots.
  QPushButton* all_start() const { return all_start_; }
  QPushButton* all_stop() const { return all_stop_; }

 Q_SIGNALS:
  void start_clicked(int n);
  void stop_clicked(int n);
  void all_start_clicked();
  void all_stop_clicked();
  // A verdict changed the totals.
  void totals_changed();
  // Slot n's status field was set (to its word again, too).
  void state_shown(int n);
  // Pane lines were drawn: `count` lines into the pane of `slot`.
  void lines_shown(int slot, int count);

 private:
  // The widgets of one slot column, found by their object names.
  struct Column {
    QPlainTextEdit* tbLog = nullptr;
    QLineEdit* leStatus = nullptr;
    QLabel* lbMAC = nullptr;
    QPushButton* pbStart = nullptr;
    QPushButton* pbStop = nullptr;
  };

  void show_state(int n, const QString& lower);
  void flush_panes();

  std::array<Column, 4> columns_;
  std::array<std::unique_ptr<PaneFeed>, 4> panes_;
  QTimer pane_timer_;
  std::array<engine::VerdictCounter, 4> verdicts_;
  QPushButton* all_start_ = nullptr;
  QPushButton* all_stop_ = nullptr;
};

}  // namespace console
