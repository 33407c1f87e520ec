// The window's side of the Dut Config, Test Flow and Test Threshold tabs:
// the confirmation code, the files and what the slot threads see.
#include <filesystem>

#include "access/audit_trail.h"
#include "access/settings_diff.h"
#include "common/config_file_handle.h"
#include "common/console_print.h"
#include "common/ini_file.h"
#include "console/dut_config_tab.h"
#include "console/factory_test_ui_tool.h"
#include "console/message_box.h"
#include "console/station_access.h"
#include "console/threshold_tab.h"
#include "console/verificationCode.h"
#include "results/file_digest.h"

namespace console {

void FactoryToolUI::show_dut_file(const common::Settings& file) {
  dut_config_tab()->show_file(file);
}

// Takes the file over in three steps: the sections go into dut_config_, are published, and then
// appear on the tab. Any failure prints its text and a general line and is thrown again, so a
// caller such as confirm_and_save learns that the change did not go through.
void FactoryToolUI::ui_config_reset(const std::string& path) {
  const common::SettingsReadResult file = common::read_settings(path);
  try {
    // Raised before dut_config_ is touched, so a file that cannot be read leaves the configuration
    // in use as it was.
    if (file.error) throw *file.error;
    engine::replace_sections(dut_config_, file.settings);
    publish_dut_config();
    show_dut_file(file.settings);
  } catch (const std::exception& error) {
    common::try_print(error.what());
    common::try_print("load to config file fail");
    throw;
  }
}

namespace {

// A settings file's sections as the station reads them.
common::Settings settings_of(const common::IniFile& file) {
  common::Settings settings;
  for (const std::string& section : file.sections()) settings[section] = file.resolved_section(section);
  return settings;
}

// The entries an APPLY of the test flow changes, by their text.
std::vector<access_control::SettingChange> testflow_changes(const engine::TestFlowDict& before,
                                                            const engine::TestFlowDict& after) {
  // Both sides go under the same section name, so settings_diff compares entry with entry.
  common::Settings old_entries, new_entries;
  for (const auto& [key, value] : before) old_entries["testFlow"].set(key, engine::testflow_value_text(value));
  for (const auto& [key, value] : after) new_entries["testFlow"].set(key, engine::testflow_value_text(value));
  return access_control::settings_diff(old_entries, new_entries);
}

}  // namespace

// Call this before the file is written: the digest before is taken from the file on disk and the
// digest after from the text about to be saved. Called after the save, both would describe the new
// contents.
void FactoryToolUI::audit_apply(access_control::AuditAction action, const std::string& name,
                                const std::string& new_text, std::vector<access_control::SettingChange> changes) {
  access_control::AuditEvent event = access_control::new_audit_event(action, "config/" + name);
  event.sha256_before = results::file_sha256(config_path(name));
  event.sha256_after = results::text_sha256(new_text);
  event.changes = std::move(changes);
  event.user = access_->user_name();
  audit_->record(std::move(event));
}

// Compares each input file's digest with the one remembered from the previous call. The first
// sight of a path only stores its digest. If it was A and is now B, one event A to B is recorded,
// and a further call that still finds B records nothing.
void FactoryToolUI::audit_input_files(const std::string& user) {
  std::vector<std::pair<std::string, access_control::AuditAction>> files;
  if (const auto workbook = engine::threshold_workbook_path(dut_config_, sys_settings_))
    files.emplace_back(*workbook, access_control::AuditAction::workbook_changed);
  for (const std::string& image : engine::ram_image_paths(dut_config_, sys_settings_))
    files.emplace_back(image, access_control::AuditAction::image_changed);
  for (const auto& [path, action] : files) {
    const std::optional<std::string> now = results::file_sha256((workdir_ / path).string());
    const auto seen = input_digests_.find(path);
    // Both sides are optional, so a digest that appears or disappears counts as a change too,
    // while two missing ones are equal.
    if (seen != input_digests_.end() && seen->second != now) {
      access_control::AuditEvent event = access_control::new_audit_event(action, path);
      event.sha256_before = seen->second;
      event.sha256_after = now;
      event.user = user;
      audit_->record(std::move(event));
    }
    input_digests_[path] = now;
  }
}

void FactoryToolUI::update_dutfile_from_ui(bool show_succ_ui) {
  const std::string path = config_path("dutConfig");
  common::IniFile file = std::filesystem::exists(path) ? common::IniFile::load(path) : common::IniFile(path);
  // Taken before write_into alters the file object in place; later there would be no old state
  // left to compare with.
  const common::Settings before = settings_of(file);
  dut_config_tab()->write_into(file);
  audit_apply(access_control::AuditAction::dut_config_apply, "dutConfig", file.to_text(),
              access_control::settings_diff(before, settings_of(file)));
  file.save(path);
  // Reading the saved file back makes dut_config_ and the tab show what the file holds, not what
  // was typed.
  ui_config_reset(path);
  if (show_succ_ui) tell(this, "The DUT config update succ!!    ");
}

// Asks for the code and runs `save` once it is accepted. A cancelled dialog or a wrong code ends
// the attempt without saving; only a `save` that throws leads to another round, with a new dialog.
void FactoryToolUI::confirm_and_save(const std::function<void()>& save) {
  for (;;) {
    verifyDialog dialog(this);
    dialog.setWindowTitle("Verify:");
    const std::optional<bool> verdict = dialog.getText();
    if (!verdict) {
      common::try_print("verify cancel");
      return;
    }
    if (!*verdict) {
      tell(this, "verify fail!!    ");
      return;
    }
    try {
      save();
      common::try_print("verify pass");
      return;
    } catch (const std::exception& error) {
      common::try_print(error.what());
      common::try_print("please input verify Number");
    }
  }
}

void FactoryToolUI::button_dut_config_apply() {
  // asked before the slots stop: a refused APPLY leaves them testing
  if (!access_->permits(access_control::Action::dut_config_apply, this)) return;
  button_all_stop();
  confirm_and_save([this] {
    update_dutfile_from_ui();
    // The workbook's path is worked out from dut_config_, which the line above has just renewed,
    // so the order matters.
    initUIThresholdShow();
  });
}

void FactoryToolUI::initUIThresholdShow() {
  const auto workbook = engine::threshold_workbook_path(dut_config_, sys_settings_);
  if (!workbook) {
    common::try_print("dutconfig chiptype invild");
    return;
  }
  threshold_tab()->show_workbook(workdir_ / *workbook);
}

// Saves the tree's entries through a copy. If the save throws, test_flow_ and the slots' shared
// copy both keep the old entries.
void FactoryToolUI::ui_update_testflow(const std::string& path, bool pop_msg) {
  // the slots see the new entries only once the file holds them
  engine::TestFlowDict next = test_flow_;
  testflow_tree_.save(path, next);
  test_flow_ = std::move(next);
  test_flow_shared_.replace(test_flow_);
  if (pop_msg) tell(this, "The Test Flow update succ!!    ");
}

void FactoryToolUI::button_testflow_apply() {
  if (!access_->permits(access_control::Action::testflow_apply, this)) return;
  confirm_and_save([this] {
    // save_text works on a scratch copy, so test_flow_ still holds the old entries for the
    // comparison; ui_update_testflow then does the real save and takes the entries over.
    engine::TestFlowDict next = test_flow_;
    const std::string text = testflow_tree_.save_text(next);
    audit_apply(access_control::AuditAction::testflow_apply, "testFlow", text, testflow_changes(test_flow_, next));
    ui_update_testflow(config_path("testFlow"), true);
  });
}

}  // namespace console
