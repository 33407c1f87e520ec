// The window's side of the CFX endpoint: made from common_conf at start-up,
// told by the slot threads what their modules and ports do, and asked by
// them whether the MES lets a module be tested.
#include "cfx/cfx_settings.h"
#include "cfx/station_endpoint.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "console/factory_test_ui_tool.h"
#include "engine/station_config.h"

namespace console {

namespace {

// Text that does not parse as a whole number gives 0.
int slot_number(const std::string& slot) {
  return static_cast<int>(common::parse_whole(slot).value_or(0));
}

}  // namespace

// Without CFX settings cfx_ stays null, and the methods below that use it then do nothing or give
// a default answer. Bad settings and an outbox that cannot be used both end the start-up, as
// StartupError.
void FactoryToolUI::init_cfx() {
  std::optional<cfx::CfxSettings> settings;
  try {
    settings = cfx::read_cfx_settings(dut_config_, pc_name_, workdir_);
  } catch (const cfx::CfxSettingError& error) {
    throw engine::StartupError(error.what());
  }
  if (!settings) return;
  try {
    cfx_ = std::make_unique<cfx::StationEndpoint>(std::move(*settings),
                                                  cfx::StationEndpoint::Station{pc_name_, factory_test_tool_ver_},
                                                  workdir_ / "cfx" / "outbox");
  } catch (const common::FileError& error) {
    throw engine::StartupError(std::string("CFX outbox: ") + error.what());
  }
}

// The fault is known by a code made from the slot number alone. port_opened makes the same code
// from the same slot, so it ends the fault begun here whatever the reason was.
void FactoryToolUI::port_failed(const std::string& slot, const std::string& why) {
  station_fault_began(cfx::port_fault_code(slot_number(slot)), "DUT" + slot + ": " + why);
}

void FactoryToolUI::port_opened(const std::string& slot) {
  station_fault_ended(cfx::port_fault_code(slot_number(slot)));
}

void FactoryToolUI::module_identified(const results::TestRecord& record) {
  if (cfx_) cfx_->module_identified(record);
}

// True only with an endpoint whose settings have an MES part; an endpoint without one still hears
// of modules identified and tested.
bool FactoryToolUI::checks_in() const {
  return cfx_ && cfx_->settings().mes;
}

// Asks the MES through the endpoint and turns its answer into the engine's own type. With no
// endpoint, or no answer object from it, the caller gets a default CheckIn.
engine::CheckIn FactoryToolUI::check_in(const results::TestRecord& record) {
  const std::optional<cfx::MesAnswer> answer = cfx_ ? cfx_->check_in(record) : std::nullopt;
  if (!answer) return {};
  engine::CheckIn check_in;
  check_in.failure_code = answer->failure_code;
  check_in.message = answer->message;
  // Relies on the MES settings being present whenever check_in gave an answer.
  const cfx::MesCheckSettings& mes = *cfx_->settings().mes;
  check_in.timeout_s = mes.timeout_s;
  // The time limit and the choice to test on timeout travel with every answer, so the engine can
  // act on no_answer without knowing the CFX settings.
  check_in.test_on_timeout = mes.test_on_timeout;
  switch (answer->result) {
    case cfx::MesAnswer::Result::passed:
      check_in.result = engine::CheckIn::Result::passed;
      break;
    case cfx::MesAnswer::Result::failed:
      check_in.result = engine::CheckIn::Result::failed;
      break;
    case cfx::MesAnswer::Result::no_answer:
      check_in.result = engine::CheckIn::Result::no_answer;
      break;
  }
  return check_in;
}

void FactoryToolUI::module_tested(const results::TestRecord& record) {
  if (cfx_) cfx_->module_tested(record);
}

}  // namespace console
