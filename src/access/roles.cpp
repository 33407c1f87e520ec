/*
 * Decides which actions each role may take, and turns roles into names and back. The reverse
 * lookup compares against role_name itself, so both directions share one list of names.
 */
#include "access/roles.h"

namespace access_control {

bool may(Role role, Action action) {
  switch (action) {
    case Action::start_stop:
    case Action::serial_number:
      return true;
    case Action::dut_config_apply:
      return role == Role::technician || role == Role::engineer;
    case Action::testflow_apply:
    case Action::threshold_workbook:
    case Action::manage_users:
      return role == Role::engineer;
  }
  // Reached only by a value outside the enum, which is granted nothing.
  return false;
}

std::string_view role_name(Role role) {
  switch (role) {
    case Role::operator_:
      return "operator";
    case Role::technician:
      return "technician";
    case Role::engineer:
      return "engineer";
  }
  return {};
}

std::optional<Role> role_from_name(std::string_view name) {
  for (const Role role : {Role::operator_, Role::technician, Role::engineer})
    if (role_name(role) == name) return role;
  return std::nullopt;
}

}  // namespace access_control
