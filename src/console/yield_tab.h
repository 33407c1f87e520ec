#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;
class QTableWidget;

namespace QtCharts {
class QChartView;
}

namespace results {
struct ModuleFigures;
struct RfFigures;
struct YieldFigures;
}  // namespace results

namespace console {

class StationResults;
struct TodayFigures;

// The "Yield" tab: per family and slot the tested and passed modules, the
// first-pass yield and the passes after the RF retry; a Pareto of failing
// steps; by module, from the results database, the yield of each module's
// first test beside that of its last; an RF item's figures as a histogram against its limits. Since
// start-up from the station's running figures, or today from the results
// database, queried on a thread of its own so that a locked or distant
// database never holds up the window.
class YieldTab : public QWidget {
 public:
  // `results`: the station's, which outlive the tab.
  explicit YieldTab(const StationResults& results, QWidget* parent = nullptr);
  // Waits for a query in flight (its database calls have time limits).
  ~YieldTab() override;

  // Reads the figures of the chosen range again; today's arrive later.
  void refresh();
  // A query of today's figures is in flight (GUI thread).
  bool querying() const { return querying_; }

  // For tests: the range chooser (0 since start-up, 1 today), the table, the
  // RF item chooser and the line under the charts.
  QComboBox* range() const { return range_; }
  QTableWidget* table() const { return table_; }
  QComboBox* rf_item() const { return rf_item_; }
  QLabel* rf_summary() const { return rf_summary_; }
  QLabel* source() const { return source_; }
  // The modules' first-pass and final yield, retests and refused tests.
  QLabel* modules() const { return modules_; }

 private:
  void show_figures(const results::YieldFigures& figures);
  void show_pareto(const results::YieldFigures& figures);
  void show_modules(const results::ModuleFigures& figures);
  void show_rf(const results::RfFigures& figures);
  void fill_items(const std::vector<std::string>& items);
  void query_today();
  void show_today(const TodayFigures& today);

  const StationResults& results_;
  std::string db_url_;
  std::thread query_;      // the last query of today's figures; joined by the GUI thread
  bool querying_ = false;  // GUI thread only, as the two below
  bool query_again_ = false;
  QComboBox* range_;
  QLabel* source_;
  QLabel* modules_;
  QTableWidget* table_;
  QtCharts::QChartView* pareto_;
  QComboBox* rf_item_;
  QtCharts::QChartView* histogram_;
  QLabel* rf_summary_;
};

}  // namespace console
