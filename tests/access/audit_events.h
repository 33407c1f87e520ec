#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "access/audit_event.h"

namespace accesstest {

// One event of each action, a second apart from `first` on, with what each
// kind carries: settings changes for the applies, file digests for the file
// changes, a user name for the rest.
inline std::vector<access_control::AuditEvent> one_event_each(std::chrono::system_clock::time_point first) {
  using access_control::AuditAction;
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  struct Kind {
    AuditAction action;
    const char* object;
  };
  const Kind kinds[] = {
      {AuditAction::dut_config_apply, "./config/dutConfig"},
      {AuditAction::testflow_apply, "./config/testFlow"},
      {AuditAction::workbook_changed, "./thresholds/KAV200.xlsx"},
      {AuditAction::image_changed, "./images/kav200_40m.bin"},
      {AuditAction::login, "anna"},
      {AuditAction::logout, "anna"},
      {AuditAction::login_failed, "b\"o, b"},
      {AuditAction::user_added, "carl"},
      {AuditAction::user_removed, "carl"},
      {AuditAction::user_changed, "anna"},
  };
  std::vector<access_control::AuditEvent> events;
  int i = 0;
  for (const Kind& kind : kinds) {
    access_control::AuditEvent event =
        access_control::new_audit_event(kind.action, kind.object, first + std::chrono::seconds(i++));
    event.user = kind.action == AuditAction::login_failed ? std::string(access_control::kNoUser) : "anna";
    if (kind.action == AuditAction::dut_config_apply || kind.action == AuditAction::testflow_apply) {
      event.sha256_before = a;
      event.sha256_after = b;
      event.changes = {{"common_conf.auto_start", "0", "1"},
                       {"common_conf.fac_sid", std::nullopt, "L3, \"east\""},
                       {"KAV100.baud", "115200", std::nullopt}};
    } else if (kind.action == AuditAction::workbook_changed || kind.action == AuditAction::image_changed) {
      event.sha256_before = a;
      event.sha256_after = b;
    } else if (kind.action == AuditAction::user_added) {
      event.sha256_after = b;  // no digest before: a new file
    }
    events.push_back(event);
  }
  return events;
}

}  // namespace accesstest
