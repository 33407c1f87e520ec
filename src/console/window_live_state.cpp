// The window's side of the line's live state: made from results_db at
// start-up, told what the slots show, the steps they begin and the
// station's faults.
#include "console/window_live_state.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdlib>
#include <functional>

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
  if (cfx_) {
    connect(&live_->faults_poll(), &QTimer::timeout, this, [this] { change_station_faults([](auto&) {}); });
    live_->faults_poll().start(1000);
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
  change_station_faults([&](std::vector<results::LiveFault>& faults) {
    if (cfx_) {
      cfx_->fault(code, text);
    } else if (std::none_of(faults.begin(), faults.end(), [&](const auto& fault) { return fault.code == code; })) {
      faults.push_back({code, text});
    }
  });
}

void FactoryToolUI::station_fault_ended(const std::string& code) {
  change_station_faults([&](std::vector<results::LiveFault>& faults) {
    if (cfx_) {
      cfx_->fault_cleared(code);
    } else {
      faults.erase(std::remove_if(faults.begin(), faults.end(), [&](const auto& fault) { return fault.code == code; }),
                   faults.end());
    }
  });
}

void FactoryToolUI::change_station_faults(const std::function<void(std::vector<results::LiveFault>&)>& edit) {
  // the CFX endpoint, where there is one, keeps the station's faults
  live_->change_faults(edit, [this](const std::vector<results::LiveFault>& own) {
    return cfx_ ? live_faults(cfx_->active_faults()) : own;
  });
}

}  // namespace console
