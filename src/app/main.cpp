// kav-station: the factory test station. It runs in the current working
// directory (./config, ./logs) and takes Qt's own arguments, --help and
// --version.
#include <QApplication>

#include <iostream>
#include <optional>

#include "app/station_options.h"
#include "common/numbers.h"
#include "console/factory_test_ui_tool.h"
#include "console/message_box.h"
#include "console/qt_leak_suppressions.h"

int main(int argc, char** argv) {
  if (const auto answered = app::answer_own_options(argc, argv)) return *answered;
  std::optional<app::DisplayFailureExit> display_failure(std::in_place);
  QApplication app(argc, argv);
  display_failure.reset();
  // Qt gave the C library the user's locale; files and wire keep the "C" form
  common::use_c_numbers();
  try {
    console::FactoryToolUI window;
    window.show();
    return app.exec();
  } catch (const std::exception& error) {
    // the operator sees no console: a box says the same where it can be seen
    console::tell_startup_failure(error.what(), std::cerr, console::boxes_can_be_seen());
  }
  return 1;
}
