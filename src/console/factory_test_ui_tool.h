#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ordered_map.h"
#include "console/slots_tab.h"
#include "engine/shared_snapshot.h"
#include "engine/slot_io.h"
#include "engine/station_config.h"
#include "engine/testflow.h"
#include "status/tool_test_status_service.h"

class QMessageBox;
class QPlainTextEdit;
class QTabWidget;
class QUrl;
class Ui_MainWindow;

namespace access_control {
class AuditTrail;
struct SettingChange;
enum class AuditAction;
}  // namespace access_control

namespace cfx {
class StationEndpoint;
}

namespace engine {
class kav_testThread;
}

namespace console {

class _Print;
class DutConfigTab;
class StationAccess;
class StationResults;
class TestFlowTab;
class ThresholdTab;
class WindowLiveState;
class YieldTab;

// The station's main window: builds its state from the working directory's
// files, starts and stops the four slot threads, and wires the tabs, each a
// class of its own, to that state. Widgets keep the object names of the
// layout.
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

  // Operations of the slot columns, by slot number (1 to 4).
  void button_single_start(int n);
  void button_all_start();
  void button_single_stop(int n);
  void button_all_stop();
  void button_pop_log(int n);
  // Routes one line of a slot to its pane, status field, MAC label or START
  // button.
  void signal_print_log(QPlainTextEdit* pane, const QString& log, const QString& err_msg);

  // The DUT Config tab's file: shown and merged, or written from the tab.
  void ui_config_reset(const std::string& path);
  void update_dutfile_from_ui(bool show_succ_ui = true);
  void button_dut_config_apply();
  void initUIThresholdShow();

  // The Test Flow tab's entries saved to `path` and published to the slots.
  void ui_update_testflow(const std::string& path, bool pop_msg);
  void button_testflow_apply();

  // engine::Frame
  std::string pcName() const override { return pc_name_; }
  std::string factory_test_tool_ver() const override { return factory_test_tool_ver_; }
  std::string operator_name(const std::string& slot) const override;
  void update_global_kav_mac(const std::string& mac, const std::string& slot) override;
  std::optional<std::string> serial_number(const std::string& slot) const override;
  void record_written(const std::string& path) override;
  std::optional<int> attempts(const results::TestRecord& record) override;
  void station_fault(const std::string& slot, const std::string& text) override;
  void port_failed(const std::string& slot, const std::string& why) override;
  void port_opened(const std::string& slot) override;
  void module_identified(const results::TestRecord& record) override;
  bool checks_in() const override;
  engine::CheckIn check_in(const results::TestRecord& record) override;
  void module_tested(const results::TestRecord& record) override;
  void step_begun(const std::string& slot, const std::string& key) override;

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
  // The station's CFX endpoint; null when common_conf names no broker.
  cfx::StationEndpoint* cfx_endpoint() const { return cfx_.get(); }
  // Who is at the window.
  StationAccess& station_access() { return *access_; }

  // The tab widget and its pages.
  QTabWidget* tabs() const;
  SlotsTab* slots_tab() const;
  DutConfigTab* dut_config_tab() const;
  TestFlowTab* testflow_tab() const;
  ThresholdTab* threshold_tab() const;

  void set_file_opener(FileOpener opener) { open_file_ = std::move(opener); }
  // Pane lines wait at most this long before they are drawn.
  static constexpr int kPaneRedrawMs = SlotsTab::kPaneRedrawMs;

 Q_SIGNALS:
  void SIGNAL_PRINT(QPlainTextEdit* pane, const QString& log, const QString& err_msg);
  // Pane lines were drawn: `count` lines into the pane of `slot`.
  void lines_shown(int slot, int count);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void init_ui();
  void init_parameters();
  void init_signal();
  void init_test_status_service();
  void init_results();
  // One entry of the audit trail for an APPLY of the file `name` (in
  // config/) that is to hold `new_text`; throws common::FileError when it
  // cannot be written, and the change must then not be made.
  void audit_apply(access_control::AuditAction action, const std::string& name, const std::string& new_text,
                   std::vector<access_control::SettingChange> changes);
  // The workbook and RAM images of the configured part: an entry of the
  // audit trail for each whose SHA-256 changed since the last look (none at
  // the first); throws common::FileError when an entry cannot be written.
  // `user` is who starts the slot that is to test with them.
  void audit_input_files(const std::string& user);
  // The CFX endpoint when common_conf names a broker; throws
  // engine::StartupError for a malformed cfx_ setting.
  void init_cfx();
  // The live-state writer of the results database and what feeds it.
  void init_live_state();
  // Slot n's status word and module as the window shows them, to the writer.
  void show_live_state(int n);
  void show_live_part();
  // The station's faults (any thread): kept by the CFX endpoint where there
  // is one, else by the window, and handed to the live-state writer.
  void station_fault_began(const std::string& code, const std::string& text);
  void station_fault_ended(const std::string& code);
  // Shows a dutConfig in the DUT Config tab and the header; throws
  // std::out_of_range for a missing key.
  void show_dut_file(const common::Settings& file);
  // Builds and starts slot n's thread for `user` (the one logged in, or
  // "remote <address>"); false when the thread cannot be built.
  bool start_slot(int n, const std::string& user);
  // START of one slot, by `user`.
  void start_single(int n, const std::string& user);
  // Who is at the window, the login, "Log out" and the lock; throws
  // engine::StartupError for a malformed setting or unreadable users.
  void init_access();
  // Tells the operator why slot n did not start: its pane and a box.
  void refuse_start(int n, const std::string& reason);
  void show_totals();
  // The merged configuration as the slot threads see it from now on.
  void publish_dut_config();
  // Asks for the confirmation code until the operator gets it right, gets it
  // wrong or cancels; `save` runs after a right code and throws on failure.
  void confirm_and_save(const std::function<void()>& save);
  std::string config_path(const std::string& name) const;
  // The slot number of a widget: the last character of its object name.
  static int slot_of(const QObject* widget);

  const std::filesystem::path workdir_;
  std::unique_ptr<Ui_MainWindow> ui_;
  std::array<std::unique_ptr<_Print>, 4> sinks_;
  std::array<std::unique_ptr<engine::kav_testThread>, 4> kav_process_;
  std::array<QPointer<QMessageBox>, 4> refusal_boxes_;  // the box each slot's last refused start opened

  common::Settings sys_settings_;
  common::Settings dut_config_;  // the GUI thread's copy; slot threads read dut_config_shared_
  engine::SharedSettings dut_config_shared_;
  engine::TestFlowTree testflow_tree_;
  engine::TestFlowDict test_flow_;  // the GUI thread's copy; slot threads read test_flow_shared_
  engine::SharedTestFlow test_flow_shared_;
  std::mutex rfmutex;  // the RF lock: one slot's RF block at a time; the window never takes it

  std::string pc_name_;
  std::string factory_test_tool_ver_;
  int status_service_enable_ = 0;
  std::string status_service_ip_;
  std::string status_service_port_;
  FileOpener open_file_;
  QTimer timer1;  // the status poll
  // Each slot's MAC as its thread last gave it, in step with the slot's
  // lines (GUI thread only): the poll stores it with the state word.
  std::array<std::string, 4> shown_macs_;
  std::unique_ptr<status::tool_test_status_service> status_service_;
  std::unique_ptr<WindowLiveState> live_;      // before cfx_, which hands it the faults
  std::unique_ptr<cfx::StationEndpoint> cfx_;  // before results_, whose writer thread reports to it
  std::unique_ptr<StationResults> results_;
  std::unique_ptr<access_control::AuditTrail> audit_;                // every APPLY, before it takes effect
  std::map<std::string, std::optional<std::string>> input_digests_;  // workbook and image paths, as last looked at
  YieldTab* yield_tab_ = nullptr;                                    // owned by its tab widget
  std::unique_ptr<StationAccess> access_;
  mutable std::mutex slot_users_mutex_;                        // guards slot_users_
  std::array<std::string, 4> slot_users_{"-", "-", "-", "-"};  // who started each slot's test
};

}  // namespace console
