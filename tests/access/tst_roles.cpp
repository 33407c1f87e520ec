// What each role may do, and the role names of the users file.
#include <gtest/gtest.h>

#include "access/roles.h"

namespace {

using access_control::Action;
using access_control::Role;

TEST(Roles, EachRoleMayDoWhatItsRowSays) {
  // The order here is the column order of the table below; a new action needs a new column in
  // every row and a larger loop bound.
  const Action actions[] = {Action::start_stop,     Action::serial_number,      Action::dut_config_apply,
                            Action::testflow_apply, Action::threshold_workbook, Action::manage_users};
  // Column by column, the technician differs from the operator only in dut_config_apply, the
  // third; the last three belong to the engineer alone.
  const struct {
    Role role;
    bool allowed[6];
  } rows[] = {
      {Role::operator_, {true, true, false, false, false, false}},
      {Role::technician, {true, true, true, false, false, false}},
      {Role::engineer, {true, true, true, true, true, true}},
  };
  for (const auto& row : rows)
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(access_control::may(row.role, actions[i]), row.allowed[i])
          << access_control::role_name(row.role) << " action " << i;
}

TEST(Roles, NamesReadBackAndOthersAreRefused) {
  EXPECT_EQ(access_control::role_name(Role::operator_), "operator");
  EXPECT_EQ(access_control::role_name(Role::technician), "technician");
  EXPECT_EQ(access_control::role_name(Role::engineer), "engineer");
  // Reading back what role_name writes keeps the two functions in step.
  for (const Role role : {Role::operator_, Role::technician, Role::engineer})
    EXPECT_EQ(access_control::role_from_name(access_control::role_name(role)), role);
  // Names match whole and exactly: another case, a trailing blank or an extra letter gives no role
  // instead of the nearest one.
  for (const char* other : {"", "Engineer", "admin", "operator ", "operators"})
    EXPECT_FALSE(access_control::role_from_name(other)) << other;
}

}  // namespace
