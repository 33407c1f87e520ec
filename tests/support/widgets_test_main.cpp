// GoogleTest main for tests of the window and its widgets: a QApplication
// on the offscreen platform unless the caller chose one (the test list is
// also read at build time, where there may be no display).
#include <gtest/gtest.h>

#include <QApplication>

#include "console/qt_leak_suppressions.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
