#include "console/factory_test_ui_tool.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHostInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "access/audit_event.h"
#include "access/audit_trail.h"
#include "cfx/station_endpoint.h"
#include "common/config_file_handle.h"
#include "common/console_print.h"
#include "console/dut_config_tab.h"
#include "console/message_box.h"
#include "console/print_sink.h"
#include "console/station_access.h"
#include "console/station_results.h"
#include "console/testflow_tab.h"
#include "console/threshold_tab.h"
#include "console/time_prefix.h"
#include "console/window_fit.h"
#include "console/window_live_state.h"
#include "console/yield_tab.h"
#include "engine/kav_test.h"
#include "engine/test_params.h"
#include "results/attempts.h"
#include "status/globalvar.h"
#include "ui_factory_test_tool_ui.h"

namespace console {

namespace {

// A pause that keeps the window's events flowing.
void wait_with_events(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

FactoryToolUI::FactoryToolUI(std::filesystem::path workdir)
    : workdir_(std::move(workdir)), ui_(std::make_unique<Ui_MainWindow>()) {
  // SIGNAL_PRINT carries its pane across threads
  qRegisterMetaType<QPlainTextEdit*>();
  ui_->setupUi(this);
  open_file_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  init_ui();
  init_parameters();
  init_signal();
  init_cfx();
  init_test_status_service();
  init_live_state();  // before the records' writer, which reports its faults to it
  init_results();
  init_access();
}

FactoryToolUI::~FactoryToolUI() {
  // A window that goes away in an orderly way (tests, the demo) lets its
  // slots wind down first; closing it by the operator ends the process.
  for (auto& thread : kav_process_) {
    if (!thread) continue;
    Q_EMIT thread->SIGNAL_STOP();
    thread->wait();
  }
}

QTabWidget* FactoryToolUI::tabs() const {
  return ui_->twTestArea;
}

SlotsTab* FactoryToolUI::slots_tab() const {
  return ui_->tab;
}

DutConfigTab* FactoryToolUI::dut_config_tab() const {
  return ui_->tab_2;
}

TestFlowTab* FactoryToolUI::testflow_tab() const {
  return ui_->tab_4;
}

ThresholdTab* FactoryToolUI::threshold_tab() const {
  return ui_->tab_5;
}

int FactoryToolUI::slot_of(const QObject* widget) {
  const QString name = widget ? widget->objectName() : QString();
  if (name.isEmpty()) return 0;
  const QChar last = name.back();
  return last.isDigit() ? last.digitValue() : 0;
}

std::string FactoryToolUI::config_path(const std::string& name) const {
  return (workdir_ / "config" / name).string();
}

void FactoryToolUI::init_ui() {
  auto* local = new QLabel("local", this);
  QFont font("Arial", 15);
  font.setBold(false);
  local->setFont(font);
  local->setStyleSheet("background-color: rgb(255, 170, 0);");
  local->setObjectName("lbLocal");
  ui_->statusBar->addWidget(local);
  // the bar grows to the label's font rather than cutting it
  ui_->statusBar->setMinimumHeight(std::max(ui_->statusBar->minimumHeight(), ui_->statusBar->sizeHint().height()));
  fit_to_screen(*this);
  factory_test_tool_ver_ = engine::kFactoryTestToolVer;
  setWindowTitle(QString::fromStdString(factory_test_tool_ver_));
  ui_->twTestArea->setCurrentIndex(0);
  slots_tab()->bind();
  dut_config_tab()->bind();
  // the header repeats what the tab shows from the start-up reading on
  connect(dut_config_tab(), &DutConfigTab::shown, this, [this](const QString& chip_type, bool auto_start) {
    ui_->lbAutoStart->setText(auto_start ? "ON" : "OFF");
    ui_->lbChipType->setText(chip_type);
  });
  threshold_tab()->bind();
  show_totals();
}

void FactoryToolUI::init_parameters() {
  std::ostringstream console;
  engine::StationConfig config;
  try {
    config = engine::load_station_config(workdir_, console);
  } catch (...) {
    std::istringstream lines(console.str());
    for (std::string line; std::getline(lines, line);) common::try_print(line);
    throw;
  }
  std::istringstream lines(console.str());
  for (std::string line; std::getline(lines, line);) common::try_print(line);

  pc_name_ = QHostInfo::localHostName().toStdString();

  sys_settings_ = std::move(config.sys_settings);
  dut_config_ = std::move(config.dut_config);
  testflow_tree_ = std::move(config.testflow);
  test_flow_ = std::move(config.test_flow);
  status_service_enable_ = config.service_enable;
  status_service_ip_ = config.service_ip;
  status_service_port_ = config.service_port;
  publish_dut_config();
  test_flow_shared_.replace(test_flow_);

  // the tab shows dutConfig as written; the merge above already decided
  // which copy of a shared section the slots get
  try {
    show_dut_file(common::read_settings(config_path("dutConfig")).settings);
  } catch (const std::exception& error) {
    // the widgets shown so far stay; a slot whose section is missing says so
    // when it is started
    common::try_print(error.what());
    common::try_print("load to config file fail");
  }
  testflow_tab()->bind(testflow_tree_);
  initUIThresholdShow();
}

void FactoryToolUI::init_signal() {
  connect(this, &FactoryToolUI::SIGNAL_PRINT, this, &FactoryToolUI::signal_print_log);
  connect(testflow_tab(), &TestFlowTab::apply_clicked, this, &FactoryToolUI::button_testflow_apply);
  connect(dut_config_tab(), &DutConfigTab::apply_clicked, this, &FactoryToolUI::button_dut_config_apply);
  SlotsTab* slots = slots_tab();
  connect(slots, &SlotsTab::all_start_clicked, this, &FactoryToolUI::button_all_start);
  connect(slots, &SlotsTab::all_stop_clicked, this, &FactoryToolUI::button_all_stop);
  connect(slots, &SlotsTab::start_clicked, this, &FactoryToolUI::button_single_start);
  connect(slots, &SlotsTab::stop_clicked, this, &FactoryToolUI::button_single_stop);
  connect(slots, &SlotsTab::totals_changed, this, &FactoryToolUI::show_totals);
  connect(slots, &SlotsTab::lines_shown, this, &FactoryToolUI::lines_shown);
  const std::array<QAction*, 4> logs{ui_->maLog1, ui_->maLog2, ui_->maLog3, ui_->maLog4};
  for (int n = 1; n <= 4; ++n) connect(logs[n - 1], &QAction::triggered, this, [this, n] { button_pop_log(n); });
}

void FactoryToolUI::init_test_status_service() {
  status::globalvar::_init();
  if (status_service_enable_ == 0) return;
  connect(&timer1, &QTimer::timeout, this, &FactoryToolUI::update_test_status);
  timer1.start(1000);
  status::tool_test_status_service::Options options;
  if (const std::string* allow = common::find_setting(dut_config_, "test_status_service", "service_allow")) {
    options.allow = *allow;
  }
  try {
    status_service_ =
        std::make_unique<status::tool_test_status_service>(status_service_ip_, status_service_port_, options);
  } catch (const status::ServiceError& error) {
    throw engine::StartupError(error.what());
  }
}

void FactoryToolUI::update_test_status() {
  // the status field's text, upper-cased, to the word the service reports
  static const std::map<QString, std::string> UI_STATUS_MAP{{"IDLE", "IDLE"}, {"SYNC", "TEST"}, {"LOADING", "TEST"},
                                                            {"RUN", "TEST"},  {"PASS", "PASS"}, {"FAIL", "FAIL"}};
  const auto shown_word = [&](int n) { return UI_STATUS_MAP.find(slots_tab()->status_text(n).toUpper()); };
  std::array<bool, 4> ended{};
  bool ended_testing = false;
  for (int n = 1; n <= 4; ++n) {
    ended[n - 1] = kav_process_[n - 1] && kav_process_[n - 1]->isFinished();
    const auto shown = shown_word(n);
    ended_testing = ended_testing || (ended[n - 1] && shown != UI_STATUS_MAP.end() && shown->second == "TEST");
  }
  // A thread that has ended queued its last lines before it did: take them
  // in, so its verdict is not mistaken for a thread that ended without one.
  if (ended_testing) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  for (int n = 1; n <= 4; ++n) {
    const std::string slot = std::to_string(n);
    const auto shown = shown_word(n);
    if (shown != UI_STATUS_MAP.end()) {
      // nothing tests in a slot whose thread has ended
      const std::string word = shown->second == "TEST" && ended[n - 1] ? "FAIL" : shown->second;
      // the state word and the MAC the window shows now: one module's pair
      const std::vector<status::StoreValue> stored = status::globalvar::get_values({"dut" + slot, "kav_mac" + slot});
      if (stored[0] != word || stored[1] != shown_macs_[n - 1]) {
        status::globalvar::set_values({{"dut" + slot, word}, {"kav_mac" + slot, shown_macs_[n - 1]}});
      }
    }
    if (status::globalvar::get_value("ctl_dut" + slot) == 1) {
      // the line controller is no person: its starts need no login
      const status::StoreValue by = status::globalvar::get_value("ctl_by" + slot);
      start_single(n, "remote " + (by.is_string() ? by.get<std::string>() : std::string("?")));
      status::globalvar::set_value("ctl_dut" + slot, 0);
    }
  }
}

void FactoryToolUI::publish_dut_config() {
  dut_config_shared_.replace(dut_config_);
  show_live_part();
}

bool FactoryToolUI::start_slot(int n, const std::string& user) {
  try {
    audit_input_files(user);
  } catch (const common::FileError& error) {
    // a changed workbook or image is tested with only once the trail has it
    refuse_start(n, std::string("the audit trail cannot be written: ") + error.what());
    return false;
  }
  auto sink = std::make_unique<_Print>(*this, slots_tab()->pane(n));
  dut_config_["common_conf"].set("dut_num", std::to_string(n));
  publish_dut_config();
  try {
    auto thread = std::make_unique<engine::kav_testThread>(*sink, dut_config_shared_, test_flow_shared_, rfmutex, *this,
                                                           workdir_);
    // the previous thread has ended; it goes before the sink it printed to
    kav_process_[n - 1] = std::move(thread);
    sinks_[n - 1] = std::move(sink);
  } catch (const engine::ParamError& error) {
    common::try_print(error.what());
    refuse_start(n, std::string(error.what()) + ": " + error.reason());
    return false;
  } catch (const std::exception& error) {
    common::try_print(error.what());
    refuse_start(n, error.what());
    return false;
  }
  {
    const std::lock_guard lock(slot_users_mutex_);
    slot_users_[n - 1] = user;
  }
  kav_process_[n - 1]->start();
  return true;
}

void FactoryToolUI::refuse_start(int n, const std::string& reason) {
  // straight to the pane: a reason quoting a setting is no state line
  slots_tab()->add_to_pane(n, QString::fromStdString(minute_second_prefix_now() + "cannot start: " + reason));
  refusal_boxes_[n - 1] =
      tell_later(this, QString::fromStdString("DUT" + std::to_string(n) + " cannot start: " + reason + "    "),
                 refusal_boxes_[n - 1]);
}

void FactoryToolUI::button_single_start(int n) {
  start_single(n, access_->user_name());
}

std::string FactoryToolUI::operator_name(const std::string& slot) const {
  const std::lock_guard lock(slot_users_mutex_);
  const int n = std::atoi(slot.c_str());
  return n >= 1 && n <= 4 ? slot_users_[n - 1] : std::string(access_control::kNoUser);
}

void FactoryToolUI::start_single(int n, const std::string& user) {
  if (n < 1 || n > 4) {
    common::try_print("error: get strat btn err");
    return;
  }
  if (kav_process_[n - 1] && kav_process_[n - 1]->isRunning()) return;
  slots_tab()->set_starting(n, true);
  if (!start_slot(n, user)) slots_tab()->set_starting(n, false);
}

void FactoryToolUI::button_all_start() {
  for (int n = 1; n <= 4; ++n) {
    if (kav_process_[n - 1] && kav_process_[n - 1]->isRunning()) continue;
    if (!start_slot(n, access_->user_name())) continue;
    slots_tab()->set_starting(n, true);
    wait_with_events(100);
  }
}

void FactoryToolUI::button_single_stop(int n) {
  if (n < 1 || n > 4) return;
  slots_tab()->reset_mac(n);
  if (kav_process_[n - 1]) Q_EMIT kav_process_[n - 1]->SIGNAL_STOP();
}

void FactoryToolUI::button_all_stop() {
  for (int n = 1; n <= 4; ++n) {
    if (kav_process_[n - 1]) Q_EMIT kav_process_[n - 1]->SIGNAL_STOP();
    slots_tab()->show_line(n, "[state]idle");
    slots_tab()->reset_mac(n);
  }
}

void FactoryToolUI::signal_print_log(QPlainTextEdit* pane, const QString& log, const QString& /*err_msg*/) {
  slots_tab()->show_line(slot_of(pane), log);
}

void FactoryToolUI::show_totals() {
  ui_->lbTotalStatus->setText(QString("%1/%2").arg(passed_count()).arg(tested_count()));
}

long long FactoryToolUI::passed_count() const {
  return slots_tab()->passed();
}

long long FactoryToolUI::tested_count() const {
  return slots_tab()->tested();
}

void FactoryToolUI::button_pop_log(int n) {
  if (n < 1 || n > 4) {
    common::try_print("error: get log btn err");
    return;
  }
  const engine::kav_testThread* thread = kav_process_[n - 1].get();
  // a desktop's opener takes only an absolute file URL as a local file
  std::error_code error;
  const std::filesystem::path path =
      thread ? std::filesystem::absolute(workdir_ / thread->logpath(), error).lexically_normal() : "";
  if (!thread || error || !std::filesystem::exists(path, error) ||
      !open_file_(QUrl::fromLocalFile(QString::fromStdString(path.string())))) {
    common::try_print("error path");
    tell(this, "error path    ");
  }
}

void FactoryToolUI::update_global_kav_mac(const std::string& mac, const std::string& slot) {
  // The MAC goes behind the slot's lines queued before it, so the window
  // holds it with the state those lines set; the poll stores both together.
  QMetaObject::invokeMethod(
      this,
      [this, mac, slot] {
        const int n = std::atoi(slot.c_str());
        if (n < 1 || n > 4) return;
        shown_macs_[n - 1] = mac;
        if (live_ && live_->writer().active()) show_live_state(n);
        // without the poll the store is written here
        if (!timer1.isActive()) status::globalvar::set_value("kav_mac" + slot, mac);
      },
      Qt::QueuedConnection);
}

void FactoryToolUI::init_results() {
  results_ = std::make_unique<StationResults>(workdir_, dut_config_, [this](bool up, const std::string& why) {
    if (up) {
      station_fault_ended(cfx::kResultsDbFault);
    } else {
      station_fault_began(cfx::kResultsDbFault, "Results database unreachable: " + why);
    }
  });
  access_control::AuditTrail::Options audit;
  audit.url = results_->db_url();
  audit.log_dir = (workdir_ / "audit").string();
  const std::string* fac_sid = common::find_setting(dut_config_, "common_conf", "fac_sid");
  audit.fac_sid = fac_sid ? *fac_sid : std::string();
  audit.host = pc_name_;
  audit_ = std::make_unique<access_control::AuditTrail>(audit);
  audit_input_files(access_control::kNoUser);  // what start-up found: the changes count from here
  yield_tab_ = new YieldTab(*results_);
  ui_->twTestArea->addTab(yield_tab_, "Yield");
  connect(ui_->twTestArea, &QTabWidget::currentChanged, this, [this](int index) {
    if (ui_->twTestArea->widget(index) == yield_tab_) yield_tab_->refresh();
  });
}

void FactoryToolUI::record_written(const std::string& path) {
  results_->record_written(path);
}

std::optional<int> FactoryToolUI::attempts(const results::TestRecord& record) {
  return results_ ? results_->attempts(results::module_keys(record)) : std::nullopt;
}

void FactoryToolUI::station_fault(const std::string& slot, const std::string& text) {
  // called on the slot thread; the box belongs to the GUI thread
  const QString message = QString::fromStdString("DUT" + slot + ": " + text + "    ");
  QMetaObject::invokeMethod(
      this, [this, message] { tell(this, message); }, Qt::QueuedConnection);
}

std::optional<std::string> FactoryToolUI::serial_number(const std::string& slot) const {
  return status::globalvar::get_value("sn_dut" + slot).dump();
}

void FactoryToolUI::closeEvent(QCloseEvent* event) {
  common::try_print("close done!!");
  event->accept();
  std::fflush(nullptr);
  // nothing is stopped, joined or saved: every file line is already closed
  std::_Exit(0);
}

}  // namespace console
