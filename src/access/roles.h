#pragma once

#include <optional>
#include <string_view>

namespace access_control {

// What a user of the station is trusted with; each role may do what the one
// before it may, and more.
enum class Role { operator_, technician, engineer };

// The things at the station that only some roles may do.
enum class Action {
  start_stop,          // START and STOP of a slot
  serial_number,       // typing a module's serial number
  dut_config_apply,    // APPLY of the Dut Config tab
  testflow_apply,      // APPLY of the Test Flow tab
  threshold_workbook,  // changing the threshold workbook
  manage_users,        // adding, removing and changing users
};

bool may(Role role, Action action);

// "operator", "technician", "engineer": the names in the users file and on screen.
std::string_view role_name(Role role);
// The role of a name as role_name gives it (exact case); nullopt for any other text.
std::optional<Role> role_from_name(std::string_view name);

}  // namespace access_control
