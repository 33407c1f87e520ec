/*
 * Shows yield figures as a table, a bar chart of failing steps and a histogram of one RF item.
 * refresh() starts every update: the range since start-up is read from the station's results at
 * once, while today's range goes to a thread that queries the database and posts its figures back
 * to the GUI thread. At most one such query runs; requests made meanwhile are folded into one
 * more. Widgets and the two query flags are touched on the GUI thread only, so the worker gets
 * copies of its inputs and returns one finished bundle.
 */
#include "console/yield_tab.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <memory>

#include "console/station_results.h"
#include "results/module_yield.h"
#include "results/results_store.h"
#include "results/results_url.h"
#include "results/yield.h"

namespace console {

using namespace QtCharts;

namespace {

constexpr int kBins = 12;

// A share of nothing is shown as a dash instead of dividing by zero; 7 of 8 gives "87.5 %".
QString percent(long long part, long long whole) {
  return whole == 0 ? QStringLiteral("-") : QString::number(100.0 * part / whole, 'f', 1) + " %";
}

QString number(const std::optional<double>& value, int decimals) {
  return value ? QString::number(*value, 'f', decimals) : QStringLiteral("-");
}

QChart* empty_chart(const QString& title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->hide();
  chart->setMargins(QMargins(4, 4, 4, 4));
  return chart;
}

// A vertical line across the histogram at `x`.
QLineSeries* marker(double x, double top, const QColor& colour, const QString& name) {
  auto* line = new QLineSeries;
  line->setName(name);
  line->append(x, 0);
  line->append(x, top);
  QPen pen(colour);
  pen.setWidth(2);
  pen.setStyle(Qt::DashLine);
  line->setPen(pen);
  return line;
}

// Midnight at the start of the current day in the station's local time, as milliseconds since the
// epoch.
std::int64_t today_ms() {
  return QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
}

}  // namespace

// Today's figures as a query thread hands them to the window.
struct TodayFigures {
  results::YieldFigures figures;
  results::ModuleFigures modules;
  std::vector<std::string> items;
  results::RfFigures rf;
  std::string error;  // empty when the query succeeded
};

namespace {

// Runs on the query thread and touches no widget. A failure is returned as text in `error`,
// because an exception leaving a std::thread's function would end the program. The store is made
// and used on this one thread, as Qt's SQL connections require.
TodayFigures query_today_figures(const std::string& db_url, const std::string& item, std::int64_t since_ms) {
  TodayFigures today;
  try {
    results::ResultsStore store(results::parse_results_url(db_url));
    const results::YieldFilter filter{since_ms, {}};
    today.figures = results::query_yield(store, filter);
    today.modules = results::query_module_yield(store, filter);
    QSqlQuery query = store.query("SELECT DISTINCT item FROM rf_items ORDER BY item");
    store.run(query);
    while (query.next()) today.items.push_back(query.value(0).toString().toStdString());
    today.rf = results::query_rf_item(store, item, filter);
  } catch (const std::exception& error) {
    today.error = error.what();
  }
  return today;
}

}  // namespace

// Builds the widgets and their connections but reads no figures; table and charts stay empty until
// the first refresh().
YieldTab::YieldTab(const StationResults& results, QWidget* parent)
    : QWidget(parent), results_(results), db_url_(results.db_url()) {
  setObjectName("tabYield");
  range_ = new QComboBox;
  range_->setObjectName("cbYieldRange");
  range_->addItems({"Since start-up", "Today (results database)"});
  auto* refresh_button = new QPushButton("REFRESH");
  refresh_button->setObjectName("pbYieldRefresh");
  source_ = new QLabel;
  source_->setObjectName("lbYieldSource");
  modules_ = new QLabel;
  modules_->setObjectName("lbYieldModules");

  table_ = new QTableWidget(0, 6);
  table_->setObjectName("twYield");
  table_->setHorizontalHeaderLabels(
      {"Family", "Slot", "Tested", "Passed", "First-pass yield", "Passed after RF retry"});
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

  pareto_ = new QChartView(empty_chart("Failing steps"));
  pareto_->setRenderHint(QPainter::Antialiasing);
  rf_item_ = new QComboBox;
  rf_item_->setObjectName("cbYieldRfItem");
  rf_item_->setMinimumWidth(200);
  histogram_ = new QChartView(empty_chart("RF item"));
  histogram_->setRenderHint(QPainter::Antialiasing);
  rf_summary_ = new QLabel;
  rf_summary_->setObjectName("lbYieldRf");

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Range:"));
  top->addWidget(range_);
  top->addWidget(refresh_button);
  top->addWidget(source_, 1);
  auto* rf_bar = new QHBoxLayout;
  rf_bar->addWidget(new QLabel("RF item:"));
  rf_bar->addWidget(rf_item_);
  rf_bar->addWidget(rf_summary_, 1);
  auto* charts = new QGridLayout;
  charts->addWidget(pareto_, 0, 0, 2, 1);
  charts->addLayout(rf_bar, 0, 1);
  charts->addWidget(histogram_, 1, 1);
  charts->setRowStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(modules_);
  layout->addWidget(table_, 2);
  layout->addLayout(charts, 3);

  connect(refresh_button, &QPushButton::clicked, this, [this] { refresh(); });
  connect(range_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { refresh(); });
  // textActivated comes only from a choice by the user, so refilling the list in fill_items does
  // not start another refresh.
  connect(rf_item_, &QComboBox::textActivated, this, [this] { refresh(); });
}

// A std::thread destroyed while joinable ends the program, and the worker still uses this object.
// Figures already posted but not yet delivered are dropped by Qt together with the tab.
YieldTab::~YieldTab() {
  if (query_.joinable()) query_.join();
}

void YieldTab::refresh() {
  if (range_->currentIndex() == 1) {
    query_today();
    return;
  }
  source_->setText(QString("%1 records written since start-up").arg(results_.record_count()));
  show_figures(results_.figures());
  // a module's earlier tests may be anywhere on the line: only the database knows them
  modules_->setText("Modules (first and last test): in the range Today (results database)");
  fill_items(results_.rf_items());
  // Read after fill_items, which may have changed the selection: on the first refresh it picks the
  // first item of the list.
  show_rf(results_.rf_item(rf_item_->currentText().toStdString()));
}

// Starts a query unless one is in flight. Then it only leaves a note, so five clicks during a slow
// query lead to one further query, not five.
void YieldTab::query_today() {
  if (querying_) {
    query_again_ = true;  // once the one in flight is shown
    return;
  }
  // Assigning to a joinable std::thread would end the program. The wait is short, since querying_
  // is cleared only by show_today, which the thread posts as its last act.
  if (query_.joinable()) query_.join();  // it has handed over its figures
  querying_ = true;
  source_->setText(QString::fromStdString("results database " + db_url_ + ": querying ..."));
  // The address, the item and the start of the day are captured by value here on the GUI thread,
  // so the worker never reads a widget.
  query_ = std::thread([this, url = db_url_, item = rf_item_->currentText().toStdString(), since = today_ms()] {
    auto today = std::make_shared<TodayFigures>(query_today_figures(url, item, since));
    // the destructor joins this thread first, so the tab is still there
    QMetaObject::invokeMethod(
        this, [this, today] { show_today(*today); }, Qt::QueuedConnection);
  });
}

void YieldTab::show_today(const TodayFigures& today) {
  // Cleared first, or the query_today() at the end would take the finished query for a running one
  // and only set the note again.
  querying_ = false;
  // The user may have gone back to the other range while the query ran; its figures are then
  // dropped rather than shown under the wrong heading.
  if (range_->currentIndex() == 1) {
    if (today.error.empty()) {
      source_->setText(QString::fromStdString("results database " + db_url_));
      show_figures(today.figures);
      show_modules(today.modules);
      fill_items(today.items);
      show_rf(today.rf);
    } else {
      source_->setText(QString::fromStdString(today.error));
      table_->setRowCount(0);
      modules_->clear();
    }
  }
  if (query_again_) {
    query_again_ = false;
    query_today();
  }
}

// Replaces the list but keeps the user's choice by its text, as its position may have moved. If
// the item is gone, the first one is selected.
void YieldTab::fill_items(const std::vector<std::string>& items) {
  const QString current = rf_item_->currentText();
  // Clearing and refilling change the current entry several times; the blocker keeps those signals
  // in.
  QSignalBlocker quiet(rf_item_);
  rf_item_->clear();
  for (const std::string& item : items) rf_item_->addItem(QString::fromStdString(item));
  const int again = rf_item_->findText(current);
  rf_item_->setCurrentIndex(again >= 0 ? again : 0);
}

void YieldTab::show_figures(const results::YieldFigures& figures) {
  table_->setRowCount(static_cast<int>(figures.groups.size()));
  int row = 0;
  for (const results::GroupFigures& group : figures.groups) {
    const results::Counts& c = group.counts;
    const QStringList cells{QString::fromStdString(group.family),
                            group.slot ? QString::number(*group.slot) : QStringLiteral("all"),
                            QString::number(c.tested),
                            QString::number(c.passed),
                            percent(c.first_pass, c.tested),
                            QString::number(c.passed_after_retry)};
    for (int column = 0; column < cells.size(); ++column) {
      auto* cell = new QTableWidgetItem(cells[column]);
      // A group without a slot is labelled "all" and set in bold to stand out from the rows of
      // single slots.
      if (!group.slot) {
        QFont bold = cell->font();
        bold.setBold(true);
        cell->setFont(bold);
      }
      table_->setItem(row, column, cell);
    }
    ++row;
  }
  show_pareto(figures);
}

// Both yields are shares of the same number of modules: with 20 modules, 18 passing their first
// test and 19 their last, the line shows 90.0 % and 95.0 %.
void YieldTab::show_modules(const results::ModuleFigures& figures) {
  QString text = QString("Modules %1: first-pass yield %2, final yield %3, retested %4")
                     .arg(figures.modules)
                     .arg(percent(figures.first_pass, figures.modules), percent(figures.final_pass, figures.modules))
                     .arg(figures.retested);
  QStringList refused;
  for (const results::StepCount& step : figures.refused)
    refused << QString::fromStdString(step.key).remove(':').trimmed() + " " + QString::number(step.count);
  text += "; refused tests: " + (refused.isEmpty() ? QStringLiteral("none") : refused.join(", "));
  modules_->setText(text);
}

void YieldTab::show_pareto(const results::YieldFigures& figures) {
  QChart* chart = empty_chart("Failing steps");
  auto* set = new QBarSet("failures");
  QStringList keys;
  long long most = 0;
  for (const results::StepCount& step : figures.pareto) {
    *set << static_cast<double>(step.count);
    keys << QString::fromStdString(step.key).remove(':').trimmed();
    most = std::max(most, step.count);
  }
  auto* series = new QBarSeries;
  series->append(set);
  chart->addSeries(series);
  auto* x = new QBarCategoryAxis;
  // One placeholder category keeps the axis labelled when no step has failed.
  x->append(keys.isEmpty() ? QStringList{"none"} : keys);
  x->setLabelsAngle(-30);
  auto* y = new QValueAxis;
  // The top is at least 1, so the axis has a height even without failures.
  y->setRange(0, std::max<long long>(most, 1));
  y->setLabelFormat("%d");
  // At most five intervals, and one tick more than intervals: 3 failures give ticks at 0, 1, 2 and
  // 3, while 20 give 0, 4, 8 and so on up to 20.
  y->setTickCount(std::min<long long>(most, 5) + 1);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(x);
  series->attachAxis(y);
  QChart* old = pareto_->chart();
  pareto_->setChart(chart);
  // The view gives up its previous chart when a new one is set, so the old one is deleted here,
  // and only after the exchange.
  delete old;
}

// Draws the values in kBins equal bins, with dashed lines for the limits and the mean. Without
// values the chart stays empty, but the summary line is still written, with a dash for each figure
// that is missing.
void YieldTab::show_rf(const results::RfFigures& figures) {
  QChart* chart = empty_chart(QString::fromStdString(figures.item.empty() ? "RF item" : figures.item));
  if (!figures.values.empty()) {
    double low = *std::min_element(figures.values.begin(), figures.values.end());
    double high = *std::max_element(figures.values.begin(), figures.values.end());
    // The range is stretched to take in the limits, so their lines are visible even when all
    // values lie far from them.
    if (figures.low) low = std::min(low, *figures.low);
    if (figures.high) high = std::max(high, *figures.high);
    // Values from 10 to 14 with limits 8 and 20 give a margin of 0.6, a range of 7.4 to 20.6 and
    // bins 1.1 wide. When everything coincides, the margin of 1.0 keeps the bin width above zero.
    const double margin = high > low ? (high - low) * 0.05 : 1.0;
    low -= margin;
    high += margin;
    const double width = (high - low) / kBins;
    std::vector<int> counts(kBins, 0);
    // In that example the value 10 lies 2.6 above the start and falls into bin 2. The cap keeps a
    // value at the very top from indexing past the last bin.
    for (double value : figures.values) ++counts[std::min(kBins - 1, static_cast<int>((value - low) / width))];
    // the histogram as the outline of its bars
    auto* outline = new QLineSeries;
    outline->append(low, 0);
    // Two points of equal height per bin draw its flat top; the jump to the next bin's first point
    // draws the side.
    for (int bin = 0; bin < kBins; ++bin) {
      outline->append(low + bin * width, counts[bin]);
      outline->append(low + (bin + 1) * width, counts[bin]);
    }
    outline->append(high, 0);
    auto* bars = new QAreaSeries(outline);
    outline->setParent(bars);  // an area series does not own the line it fills under
    bars->setName("figures");
    bars->setBrush(QColor(0x4a, 0x90, 0xd9, 160));
    chart->addSeries(bars);
    // One above the tallest bar, so the marker lines, which run up to this height, stand out over
    // it.
    const double top = *std::max_element(counts.begin(), counts.end()) + 1;
    std::vector<QLineSeries*> lines;
    if (figures.low) lines.push_back(marker(*figures.low, top, Qt::red, "low limit"));
    if (figures.high) lines.push_back(marker(*figures.high, top, Qt::red, "high limit"));
    if (figures.mean) lines.push_back(marker(*figures.mean, top, QColor(0, 150, 0), "mean"));
    for (QLineSeries* line : lines) chart->addSeries(line);
    auto* x = new QValueAxis;
    x->setRange(low, high);
    auto* y = new QValueAxis;
    y->setRange(0, top);
    y->setLabelFormat("%d");
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // Bars and markers share one pair of axes; otherwise each series would be scaled by itself and
    // the limits would not line up with the bars.
    for (QAbstractSeries* series : chart->series()) {
      series->attachAxis(x);
      series->attachAxis(y);
    }
  }
  QChart* old = histogram_->chart();
  histogram_->setChart(chart);
  delete old;
  rf_summary_->setText(QString("%1 figures, mean %2, sigma %3, Cpk %4 (limits %5 to %6)")
                           .arg(figures.count)
                           .arg(number(figures.mean, 3), number(figures.sigma, 3), number(figures.cpk, 2),
                                number(figures.low, 1), number(figures.high, 1)));
}

}  // namespace console
