// GoogleTest main for tests that use Qt: event loops in helper threads need
// a QCoreApplication.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  // Unlike the programs, the tests keep the locale Qt takes from the
  // environment, so that a run under LC_ALL=de_DE.UTF-8 shows whether the
  // library code reads and writes numbers in the "C" form by itself.
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
