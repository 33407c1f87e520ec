// The window's side of the line's live state: made from results_db at
// start-up, told what the slots show, the steps they begin and the
// station's faults.
#include "console/window_live_state.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdlib>

#include "cfx/station_endpoint.h"
#include "common/config_file_handle.h"
#include "console/factory_test_ui_tool.h"
#include "engine/station_config.h"

namespace console {

namespace {

std::string setting(const common::Settings& settings, const char* section, const char* key) {
  const std::string* value = common::find_setting(settings, section, key);
  return value ? *value : std::string();
}

std::optional<std::string> known_mac(const std::string& mac) {
  if (mac.empty() || mac == "000000000000") return std::nullopt;
  return mac;
}

std::optional<std::string> known_serial(const std::optional<std::string>& json) {
  if (!json || *json == "null") return std::nullopt;
  return json;
}

std::vector<results::LiveFault> live_faults(const std::vector<cfx::StationFault>& faults) {
  std::vector<results::LiveFault> live;
  for (const cfx::StationFault& fault : faults) live.push_back({fault.code, fault.description});
  return live;
}

}  // namespace

void FactoryToolUI::init_live_state() {
  results::LiveStateWriter::Options options;
  options.url = setting(dut_config_, "common_conf", "results_db");
  options.station = {.fac_sid = setting(dut_config_, "common_conf", "fac_sid"),
                     .host = pc_name_,
                     .tool_version = factory_test_tool_ver_,
                     .part_number = setting(dut_config_, "chip_conf", "chip_type"),
                     .chip_family = engine::configured_family(dut_config_).value_or(""),
                     .started_ms = results::epoch_ms(),
                     .faults = {}};
  options.link_fault = cfx::kResultsDbFault;
  live_ = std::make_unique<WindowLiveState>(std::move(options));
  if (!live_->writer().active()) return;
  connect(slots_tab(), &SlotsTab::state_shown, this, &FactoryToolUI::show_live_state);
  for (int n = 1; n <= 4; ++n) show_live_state(n);
  // the endpoint keeps the station's faults, also those it finds by itself
  if (cfx_) {
    cfx_->on_faults_changed(
        [this](const std::vector<cfx::StationFault>& faults) { live_->writer().set_faults(live_faults(faults)); });
  }
}

void FactoryToolUI::show_live_state(int n) {
  results::LiveStateWriter& writer = live_->writer();
  const std::string word = slots_tab()->status_text(n).toStdString();
  writer.set_state(n, word);
  // an idle slot holds no module, whatever the store keeps for the next one
  if (word == "IDLE") return;
  writer.set_module(n, known_mac(shown_macs_[n - 1]), known_serial(serial_number(std::to_string(n))));
}

void FactoryToolUI::show_live_part() {
  if (!live_) return;
  live_->writer().set_part(setting(dut_config_, "chip_conf", "chip_type"),
                           engine::configured_family(dut_config_).value_or(""));
}

void FactoryToolUI::step_begun(const std::string& slot, const std::string& key) {
  // behind the slot's lines queued before it, so the step meets the state word it belongs to
  QMetaObject::invokeMethod(
      this,
      [this, slot, key] {
        const int n = std::atoi(slot.c_str());
        if (live_) live_->writer().set_step(n, key);
      },
      Qt::QueuedConnection);
}

void FactoryToolUI::station_fault_began(const std::string& code, const std::string& text) {
  if (cfx_) {
    cfx_->fault(code, text);  // its listener hands the list on
  } else {
    live_->fault(code, text);
  }
}

void FactoryToolUI::station_fault_ended(const std::string& code) {
  if (cfx_) {
    cfx_->fault_cleared(code);
  } else {
    live_->fault_cleared(code);
  }
}

void WindowLiveState::fault(const std::string& code, const std::string& text) {
  std::lock_guard lock(faults_mutex_);
  if (std::any_of(faults_.begin(), faults_.end(), [&](const auto& fault) { return fault.code == code; })) return;
  faults_.push_back({code, text});
  writer_.set_faults(faults_);
}

void WindowLiveState::fault_cleared(const std::string& code) {
  std::lock_guard lock(faults_mutex_);
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [&](const auto& fault) { return fault.code == code; }),
                faults_.end());
  writer_.set_faults(faults_);
}

}  // namespace console
