#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/ordered_map.h"
#include "console/pane_feed.h"
#include "console/print_sink.h"
#include "console/station_results.h"
#include "console/yield_tab.h"
#include "engine/kav_test.h"
#include "engine/shared_snapshot.h"
#include "engine/testflow.h"
#include "engine/verdict_counter.h"
#include "status/tool_test_status_service.h"
#include "ui_factory_test_tool_ui.h"

class QAbstractButton;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QPlainTextEdit;
class QUrl;

namespace console {

class MyComboBox;
class TestFlowView;

// The station's main window: builds its state from the working directory's
// files, starts and stops the four slot threads, shows their lines, and
// edits the DUT configuration and the test flow. Every widget of the layout
// is reachable through `ui` under its object name.
class FactoryToolUI : public QMainWindow, public engine::Frame {
  Q_OBJECT

 public:
  // Opens a local file's URL with its application; false when that cannot
  // be done.
  using FileOpener = std::function<bool(const QUrl& url)>;

  // The whole start-up up to showing the window; throws engine::StartupError
  // for what stops the station (a required setting, the workbook).
  explicit FactoryToolUI(std::filesystem::path workdir = ".");
  ~FactoryToolUI() override;

  Ui_MainWindow ui;

  // Operations of the slot columns; a button is known by its object name.
  void button_single_start(QAbstractButton* btn);
  void button_all_start();
  void button_single_stop(QAbstractButton* btn);
  void button_all_stop();
  void button_pop_log(int n);
  // Routes one line of a slot to its pane, status field, MAC label or START
  // button.
  void signal_print_log(QPlainTextEdit* pane, const QString& log, const QString& err_msg);

  // The DUT Config tab.
  void ui_config_reset(const std::string& path);
  void update_dutfile_from_ui(bool show_succ_ui = true);
  void button_dut_config_apply();
  void combobox_change_port(MyComboBox* chooser);
  void combobox_change_baud(QComboBox* chooser);
  void initUIThresholdShow();

  // The Test Flow tab.
  void ui_update_testflow(const std::string& path, bool pop_msg);
  void button_testflow_apply();

  // engine::Frame
  std::string pcName() const override { return pc_name_; }
  std::string factory_test_tool_ver() const override { return factory_test_tool_ver_; }
  void update_global_kav_mac(const std::string& mac, const std::string& slot) override;
  std::optional<std::string> serial_number(const std::string& slot) const override;
  void record_written(const std::string& path) override;
  void station_fault(const std::string& slot, const std::string& text) override;

  // What the window holds, for the status poll and for tests.
  const common::Settings& dut_config() const { return dut_config_; }
  const common::Settings& sys_settings() const { return sys_settings_; }
  const engine::TestFlowDict& test_flow() const { return test_flow_; }
  engine::TestFlowTree& testflow_tree() { return testflow_tree_; }
  engine::kav_testThread* slot_thread(int slot) const { return kav_process_.at(slot - 1).get(); }
  int status_service_enable() const { return status_service_enable_; }
  const std::string& status_service_ip() const { return status_service_ip_; }
  const std::string& status_service_port() const { return status_service_port_; }
  // Modules passed and tested since start-up, as "Total Status" shows them.
  long long passed_count() const;
  long long tested_count() const;

  // The one-second poll: slot states into the status store, remote starts.
  void update_test_status();
  // The remote status service, while it runs.
  const status::tool_test_status_service* status_service() const { return status_service_.get(); }
  // The test records' way to the results database, and the Yield tab.
  StationResults& station_results() { return *results_; }
  YieldTab* yield_tab() const { return yield_tab_; }

  void set_file_opener(FileOpener opener) { open_file_ = std::move(opener); }
  // Pane lines wait at most this long before they are drawn.
  static constexpr int kPaneRedrawMs = 30;

 Q_SIGNALS:
  void SIGNAL_PRINT(QPlainTextEdit* pane, const QString& log, const QString& err_msg);
  // Pane lines were drawn: `count` lines into the pane of `slot`.
  void lines_shown(int slot, int count);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The widgets of one slot column, found by their object names.
  struct SlotWidgets {
    QPlainTextEdit* tbLog = nullptr;
    QLineEdit* leStatus = nullptr;
    QLabel* lbMAC = nullptr;
    QPushButton* pbStart = nullptr;
    QPushButton* pbStop = nullptr;
    QAction* maLog = nullptr;
  };

  void init_ui();
  void init_parameters();
  void init_signal();
  void init_test_status_service();
  void init_results();
  // Shows a dutConfig's chip type, auto start, ports and rates in the DUT
  // Config tab and the header; throws std::out_of_range for a missing key.
  void show_dut_file(const common::Settings& file);
  // Builds and starts slot n's thread; false when the thread cannot be built.
  bool start_slot(int n);
  // Tells the operator why slot n did not start: its pane and a box.
  void refuse_start(int n, const std::string& reason);
  void _state_change(int slot, const QString& text, const QString& style);
  void show_totals();
  void flush_panes();
  // The merged configuration as the slot threads see it from now on.
  void publish_dut_config();
  // Asks for the confirmation code until the operator gets it right, gets it
  // wrong or cancels; `save` runs after a right code and throws on failure.
  void confirm_and_save(const std::function<void()>& save);
  std::string config_path(const std::string& name) const;
  // The slot number of a widget: the last character of its object name.
  static int slot_of(const QObject* widget);

  const std::filesystem::path workdir_;
  std::array<SlotWidgets, 4> slots_;
  std::array<std::unique_ptr<PaneFeed>, 4> panes_;
  QTimer pane_timer_;
  std::array<std::unique_ptr<_Print>, 4> sinks_;
  std::array<std::unique_ptr<engine::kav_testThread>, 4> kav_process_;
  std::array<QPointer<QMessageBox>, 4> refusal_boxes_;  // the box each slot's last refused start opened

  common::Settings sys_settings_;
  common::Settings dut_config_;  // the GUI thread's copy; slot threads read dut_config_shared_
  engine::SharedSettings dut_config_shared_;
  engine::TestFlowTree testflow_tree_;
  engine::TestFlowDict test_flow_;  // the GUI thread's copy; slot threads read test_flow_shared_
  engine::SharedTestFlow test_flow_shared_;
  std::unique_ptr<TestFlowView> testflow_view_;
  std::mutex rfmutex;  // the RF lock: one slot's RF block at a time; the window never takes it

  std::string pc_name_;
  std::string factory_test_tool_ver_;
  int status_service_enable_ = 0;
  std::string status_service_ip_;
  std::string status_service_port_;
  QList<QComboBox*> DUT_PORTS;
  QList<QComboBox*> DUT_RATES;
  int CHIP_TYPE_NUM = 0;
  int BAUD_NUM = 0;
  std::array<engine::VerdictCounter, 4> verdicts_;
  FileOpener open_file_;
  QTimer timer1;  // the status poll
  // Each slot's MAC as its thread last gave it, in step with the slot's
  // lines (GUI thread only): the poll stores it with the state word.
  std::array<std::string, 4> shown_macs_;
  std::unique_ptr<status::tool_test_status_service> status_service_;
  std::unique_ptr<StationResults> results_;
  YieldTab* yield_tab_ = nullptr;  // owned by its tab widget
};

}  // namespace console
