#pragma once

#include <string>
#include <string_view>

#include "flags.h"

namespace cli {

// Exit status of every command: success, a failed answer or unreadable input
// (with one line on standard error), and a usage error (one line on standard
// error). rf-judge: kOk PASS; kFailure FAIL (figures the analog test cannot
// read fail it), an unreadable workbook or log, or no directory for the
// scratch log; kUsage; and, it alone, kJudgeError "verdict: ERROR <why>" when
// the gain, TX or RX test cannot judge the log against the workbook.
enum ExitCode { kOk = 0, kFailure = 1, kUsage = 2, kJudgeError = 3 };

// One sub-command of kav-cli.
struct Command {
  std::string_view name;
  std::string_view usage;    // its arguments, for the help text
  std::string_view about;    // one line for the command list
  std::string_view details;  // what --help adds to the usage and the shared notes
  Syntax syntax;
  int (*run)(const ParsedArgs& args);
};

int run_settings(const ParsedArgs& args);
int run_part(const ParsedArgs& args);
int run_crc(const ParsedArgs& args);
int run_image_info(const ParsedArgs& args);
int run_ports(const ParsedArgs& args);
int run_rf_judge(const ParsedArgs& args);
int run_thresholds(const ParsedArgs& args);
int run_xlsx(const ParsedArgs& args);
int run_workbook(const ParsedArgs& args);
int run_probe(const ParsedArgs& args);
int run_efuse(const ParsedArgs& args);
int run_probe_chip(const ParsedArgs& args);
int run_gpio_cmds(const ParsedArgs& args);
int run_testflow(const ParsedArgs& args);
int run_run_slot(const ParsedArgs& args);
int run_yield(const ParsedArgs& args);
int run_records(const ParsedArgs& args);
int run_cfx(const ParsedArgs& args);
int run_users(const ParsedArgs& args);
int run_audit(const ParsedArgs& args);

// Prints "kav-cli: <message>" on standard error and gives kFailure.
int fail(const std::string& message);

}  // namespace cli
