#include "common/log_line.h"

#include <gtest/gtest.h>

namespace {

TEST(LogLine, TagByTypeAndCrLf) {
  using common::log_file_line;
  EXPECT_EQ(log_file_line(0, "plain"), "plain\r\n");
  EXPECT_EQ(log_file_line(1, "in"), "[para_in ]:in\r\n");
  EXPECT_EQ(log_file_line(2, "out"), "[para_out]:out\r\n");
  EXPECT_EQ(log_file_line(3, "a\nb\n"), "[debug   ]:a\r\nb\r\n\r\n");
  EXPECT_EQ(log_file_line(5, "both"), "[debug   ]:both\r\n");
  EXPECT_EQ(log_file_line(3, "x\r\n"), "[debug   ]:x\r\r\n\r\n");  // a CR already there stays
  EXPECT_EQ(log_file_line(3, ""), "[debug   ]:\r\n");
  // the report-only type and types that do not exist write no log line
  EXPECT_EQ(log_file_line(4, "report"), "");
  EXPECT_EQ(log_file_line(6, "x"), "");
  EXPECT_EQ(log_file_line(-1, "x"), "");
}

TEST(LogLine, ReportLine) {
  EXPECT_EQ(common::report_file_line("\nTESTITEM  RESULT"), "\r\nTESTITEM  RESULT\r\n");
  EXPECT_EQ(common::report_file_line(""), "\r\n");
}

}  // namespace
