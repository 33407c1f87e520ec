/*
 * Pins the exact text an entry becomes in a log or report file: a tag chosen by type, a CR put
 * before each LF of the text, and a closing CR LF. Types without a log line give an empty string.
 */
#include "common/log_line.h"

#include <gtest/gtest.h>

namespace {

TEST(LogLine, TagByTypeAndCrLf) {
  using common::log_file_line;
  using common::LogType;
  EXPECT_EQ(log_file_line(LogType::plain, "plain"), "plain\r\n");
  EXPECT_EQ(log_file_line(LogType::param, "in"), "[para_in ]:in\r\n");
  EXPECT_EQ(log_file_line(LogType::result, "out"), "[para_out]:out\r\n");
  // The closing CR LF follows even when the text ends in a newline, so "a\nb\n" ends in an empty
  // line.
  EXPECT_EQ(log_file_line(LogType::log, "a\nb\n"), "[debug   ]:a\r\nb\r\n\r\n");
  EXPECT_EQ(log_file_line(LogType::log_and_report, "both"), "[debug   ]:both\r\n");
  EXPECT_EQ(log_file_line(LogType::log, "x\r\n"), "[debug   ]:x\r\r\n\r\n");  // a CR already there stays
  EXPECT_EQ(log_file_line(LogType::log, ""), "[debug   ]:\r\n");
  // the report-only type and types that do not exist write no log line
  EXPECT_EQ(log_file_line(LogType::report, "report"), "");
  EXPECT_EQ(log_file_line(static_cast<LogType>(6), "x"), "");
  EXPECT_EQ(log_file_line(static_cast<LogType>(-1), "x"), "");
}

TEST(LogLine, ReportLine) {
  EXPECT_EQ(common::report_file_line("\nTESTITEM  RESULT"), "\r\nTESTITEM  RESULT\r\n");
  EXPECT_EQ(common::report_file_line(""), "\r\n");
}

}  // namespace
