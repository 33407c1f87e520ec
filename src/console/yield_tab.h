#pragma once

#include <QWidget>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QTableWidget;

namespace QtCharts {
class QChartView;
}

namespace results {
struct RfFigures;
struct YieldFigures;
}  // namespace results

namespace console {

// The "Yield" tab: per family and slot the tested and passed modules, the
// first-pass yield and the passes after the RF retry; a Pareto of failing
// steps; an RF item's figures as a histogram against its limits. Since
// start-up from the records this station wrote, or today from the results
// database.
class YieldTab : public QWidget {
 public:
  using Records = std::function<std::vector<nlohmann::ordered_json>()>;

  // `records`: the records written since start-up; `db_url`: the results
  // database (empty: the default).
  YieldTab(Records records, std::string db_url, QWidget* parent = nullptr);

  // Reads the figures of the chosen range again.
  void refresh();

  // For tests: the range chooser (0 since start-up, 1 today), the table, the
  // RF item chooser and the line under the charts.
  QComboBox* range() const { return range_; }
  QTableWidget* table() const { return table_; }
  QComboBox* rf_item() const { return rf_item_; }
  QLabel* rf_summary() const { return rf_summary_; }
  QLabel* source() const { return source_; }

 private:
  void show_figures(const results::YieldFigures& figures);
  void show_pareto(const results::YieldFigures& figures);
  void show_rf(const results::RfFigures& figures);
  void fill_items(const std::vector<std::string>& items);

  Records records_;
  std::string db_url_;
  QComboBox* range_;
  QLabel* source_;
  QTableWidget* table_;
  QtCharts::QChartView* pareto_;
  QComboBox* rf_item_;
  QtCharts::QChartView* histogram_;
  QLabel* rf_summary_;
};

}  // namespace console
