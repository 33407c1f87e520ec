#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Exit status of every command: success, a failed answer or unreadable input
// (with one line on standard error), and a usage error.
enum ExitCode { kOk = 0, kFailure = 1, kUsage = 2 };

using Args = std::vector<std::string>;

// One sub-command of kav-cli.
struct Command {
  std::string_view name;
  std::string_view usage;  // its arguments, for the help text
  std::string_view about;
  std::size_t min_args;
  std::size_t max_args;
  int (*run)(const Args& args);
};

int run_settings(const Args& args);
int run_part(const Args& args);
int run_crc(const Args& args);
int run_image_info(const Args& args);
int run_ports(const Args& args);
int run_rf_judge(const Args& args);
int run_thresholds(const Args& args);
int run_xlsx(const Args& args);
int run_probe(const Args& args);
int run_efuse(const Args& args);
int run_probe_chip(const Args& args);
int run_gpio_cmds(const Args& args);

// Prints "kav-cli: <message>" on standard error and gives kFailure.
int fail(const std::string& message);

}  // namespace cli
