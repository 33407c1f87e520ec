/*
 * Runs the external programs configured for two points of a test and decides from their output
 * whether the point passed. Both entry functions go through run_point, which closes the serial
 * port, cuts the three configured texts into lists and passes matching elements to run_one. That
 * fills in the placeholders, runs the command through PluginProcess, logs the lines as they arrive
 * and then searches the gathered output. The first program that fails ends the point with 1,
 * whether run_one returned it or threw a standard exception.
 */
#include "engine/plugin.h"

#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "chip/families.h"
#include "common/console_print.h"
#include "common/text_util.h"
#include "engine/plugin_process.h"
#include "engine/shell_quote.h"

namespace engine {

namespace {

const char kPrintStart[] = "**********************EXETERAL COMPONENTS PRINT START**********************";
const char kPrintEnd[] = "**********************EXETERAL COMPONENTS PRINT END************************";
const char kRunNok[] = "RUN EXT COMPONENTS NOK";
const char kRunOk[] = "RUN EXT COMPONENTS OK";

// The texts in which the two plug-in points differ.
struct PointTexts {
  const char* start;
  const char* mismatch_log;
  const char* mismatch_ui;
  const char* exit_error;
  // Both exit texts go to the console only; they do not affect the result.
  const char* exit_normal;
  const char* targets_prefix;
};

constexpr PointTexts kPreTexts{"RUN PRE PLUGIN...",
                               "plugin pre path or params or target stdout len not same",
                               "RUN PRE PLUGIN CHECK NOK",
                               "Warning!!!, PRE PLUGIN exe run with error",
                               "PRE PLUGIN exe run with normal end..",
                               "pre checkTargets->:"};

constexpr PointTexts kPostTexts{"RUN PLUGIN...",
                                "plugin path or params or target stdout len not same",
                                "RUN PLUGIN CHECK NOK",
                                "Warning!!!, PLUGIN exe run with error",
                                "PLUGIN exe run with normal end..",
                                "checkTargets->:"};

std::vector<std::string> split_list(const std::string& value) {
  return common::split(common::strip(value, ";"), ';');
}

// Elements are written <...>;<...>, so the brackets and the separator become
// ";;;".
std::vector<std::string> split_targets(const std::string& value) {
  // For example, <a>;<b> becomes ;a;;;b; here, the strip leaves a;;;b, and the split gives a and
  // b. A single ";" inside an element therefore does not divide it.
  const std::string list = common::replace_all(common::replace_all(value, "<", ";"), ">", ";");
  return common::split(common::strip(list, ";"), std::string_view(";;;"));
}

// "a","b" needs both a and b.
std::vector<std::string> required_texts(const std::string& element) {
  // Separators written with a space are first brought to the form without one, so that one split
  // handles both. The strip takes the outer quotes, leaving a","b for the split.
  const std::string joined = common::strip(common::replace_all(element, "\", \"", "\",\""), "\"");
  return common::split(joined, std::string_view("\",\""));
}

// (x),(y) is met by either x or y.
std::vector<std::string> alternatives(const std::string& required) {
  // For (x),(y) the two strips leave x),(y, which splits into x and y. A text without brackets
  // comes out as its own single alternative.
  const std::string bare = common::strip(common::strip(common::replace_all(required, "), (", "),("), ")"), "(");
  return common::split(bare, std::string_view("),("));
}

// The output must already be in lower case; only the searched texts are converted here, which
// makes the match ignore case. An empty list gives false.
bool any_occurs(const std::vector<std::string>& texts, const std::string& lower_output) {
  for (const std::string& text : texts) {
    if (common::contains(lower_output, common::to_lower(text))) return true;
  }
  return false;
}

// ['a', 'b']
std::string list_text(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", '" : "'") + items[i] + "'";
  return text + "]";
}

std::string firmware_version(const PluginContext& context) {
  return common::strip(common::strip(context.user_fw_ver_str, "<"), ">");
}

// Characters 1-2, 3-4, ... 11-12 joined by ":".
std::string colon_mac(const std::string& mac) {
  std::vector<std::string> pairs;
  // The size check keeps substr from throwing on a short or empty MAC; the missing pairs stay
  // empty and the colons are still written.
  for (std::size_t at = 0; at < 12; at += 2) pairs.push_back(at < mac.size() ? mac.substr(at, 2) : std::string());
  return common::join(pairs, ":");
}

// Applied in this order, each to the result of the one before: a placeholder
// that contains a shorter one always comes first.
std::string param_text(const std::string& param, const PluginContext& context) {
  const TestParams& p = context.params;
  const std::string chip_type(chip::plugin_chip_type(p.chip_type));
  const std::pair<const char*, std::string> placeholders[] = {
      {"automatterbatch", p.matterbatchid},
      {"autobatchsid", p.batch_sid},
      {"autopw", context.po},
      {"autocustfw", firmware_version(context)},
      {"autoburncusmac", colon_mac(context.CUSMAC)},
      {"auto-baud2", std::to_string(p.fw_check_baud)},
      {"autobaud", std::to_string(p.BAUDRATE)},
      {"autocusmaclower", common::to_lower(context.CUSMAC)},
      {"autocusmac", context.CUSMAC},
      {"autochiptype", chip_type},
      {"automonum", ""},
      {"autorigid", ""},
      {"auto-port2", p.fw_check_port},
      {"autoport", p.COMPORT},
      {"autopin", context.pin_str},
      {"autofwVersion", common::replace_all(firmware_version(context), " ", "nbsp")},
      {"autokavmac", context.MAC},
  };
  // a configuration writes single quotes where the command line needs double ones
  std::string text = common::replace_all(common::replace_all(param, "\"", "\\\""), "'", "\"");
  // a value is text for the program, never a command for the shell
  for (const auto& [name, value] : placeholders) text = replace_quoted(text, name, value, plugin_shell());
  return text;
}

// Where and what to run for one plug-in.
struct CommandLine {
  std::string text;
  std::filesystem::path workdir;
};

// A program text with "Sw--" runs in its own directory: the part up to the
// last backslash.
CommandLine command_line(std::string program, const std::string& param, const PluginContext& context) {
  // Without the marker the program text is used unchanged and runs in the station's working
  // directory.
  if (!common::contains(program, "Sw--")) return {program + " " + param, context.workdir};
  common::try_print("current project exec path is " + context.workdir.string());
  program = common::replace_all(program, "Sw--", "");
  context.log.l_print(common::LogType::log, "components module need change exec dir");
  const auto last = program.rfind('\\');
  // The exception is caught in run_point, which logs it and fails the point.
  if (last == std::string::npos) throw std::runtime_error("no directory in the plugin path " + program);
  // a relative directory is taken from the station's own
  return {program.substr(last + 1) + " " + param, context.workdir / program.substr(0, last + 1)};
}

void log_output_line(common::SlotLog& log, const std::string& line) {
  // Only a CRLF ending is cut off; a line that ends in a bare LF is logged with it.
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
    log.l_print(common::LogType::log, line.substr(0, line.size() - 2));
  } else if (!line.empty()) {
    log.l_print(common::LogType::log, line);
  }
}

// For a run that was cut short: the reason goes to both the log and the operator's display,
// followed by the general failure text.
void fail_line(common::SlotLog& log, const std::string& text) {
  log.l_print(common::LogType::log, text);
  log.ui_print(text);
  log.ui_print(kRunNok);
}

// Runs one plug-in and checks its output: 0 when every required text
// occurred, 1 otherwise.
int run_one(PluginContext& context, const PointTexts& texts, const std::string& program, const std::string& param,
            const std::string& targets) {
  common::SlotLog& log = context.log;
  // The slot number is filled in before command_line splits the program text, so it may also be
  // part of the directory.
  const CommandLine command = command_line(common::replace_all(program, "autoslotnum", context.params.slot_num),
                                           param_text(param, context), context);
  std::error_code error;
  // With the error code argument, a directory that cannot be examined gives false instead of
  // throwing, so it ends in the same message as a missing one.
  if (!std::filesystem::is_directory(command.workdir, error)) {
    throw std::runtime_error("invalid working directory " + command.workdir.string());
  }

  PluginProcess process;
  if (!process.start_shell(command.text, command.workdir)) {
    throw std::runtime_error("cannot start " + command.text + ": " + process.errorString().toStdString());
  }
  log.l_print(common::LogType::plain, kPrintStart);
  log.l_print(common::LogType::log, "plugin: " + command.text);

  std::string output;
  // Blocks until the program ends, the time limit passes or the stop flag is set. The callback
  // runs on this thread, so output needs no lock.
  const PluginEnd end = process.read_lines(std::chrono::seconds(context.params.plugin_timeout), context.stop_flag,
                                           [&](const std::string& bytes) {
                                             const std::string line = common::utf8_drop_invalid(bytes);
                                             // Line ends are kept, so the search below sees the
                                             // output as one continuous text.
                                             output += line;
                                             log_output_line(log, line);
                                           });
  // A program that was cut short fails even if its required texts had already appeared; its output
  // is in the log but is not checked.
  if (end == PluginEnd::timed_out) {
    fail_line(log, "plugin timeout after " + std::to_string(context.params.plugin_timeout) + " s, stopped");
    return 1;
  }
  if (end == PluginEnd::stopped) {
    fail_line(log, "plugin stopped by the operator");
    return 1;
  }
  // the exit code is reported, the output decides
  const bool normal = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  common::try_print(normal ? texts.exit_normal : texts.exit_error);
  log.l_print(common::LogType::plain, kPrintEnd);

  const std::vector<std::string> required = required_texts(targets);
  log.l_print(common::LogType::log, std::string(texts.targets_prefix) + list_text(required));
  const std::string lower_output = common::to_lower(output);
  // Every required text must be met, each by one of its alternatives. For "(ok),(pass)","done" an
  // output of PASS and Done succeeds, while PASS alone fails at done.
  for (const std::string& text : required) {
    const std::vector<std::string> accepted = alternatives(text);
    if (!any_occurs(accepted, lower_output)) {
      log.l_print(common::LogType::log, "check plugin log fail->:" + list_text(accepted));
      log.l_print(common::LogType::log, "components run err");
      log.ui_print(kRunNok);
      return 1;
    }
    log.l_print(common::LogType::log, "check plugin log ok->:" + list_text(accepted));
  }
  return 0;
}

int run_point(PluginContext& context, const PointTexts& texts, const std::string& paths, const std::string& params,
              const std::string& targets) {
  common::SlotLog& log = context.log;
  log.ui_print(texts.start);
  // Closed before the lists are even checked, and not reopened here, so later steps that need the
  // port cannot assume it is open.
  if (context.ser && context.ser->is_open()) context.ser->close();
  try {
    const auto programs = split_list(paths);
    const auto param_list = split_list(params);
    const auto target_list = split_targets(targets);
    // Elements belong together by position, so lists of different lengths cannot be paired and
    // nothing is started.
    if (programs.size() != param_list.size() || programs.size() != target_list.size()) {
      log.l_print(common::LogType::log, texts.mismatch_log);
      log.ui_print(texts.mismatch_ui);
      return 1;
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (run_one(context, texts, programs[i], param_list[i], target_list[i]) != 0) return 1;
    }
  } catch (const std::exception& error) {
    // Reached for a bad directory, a program that does not start, or a parameter value that
    // replace_quoted refuses for cmd.exe. The PluginProcess of run_one has already been destroyed
    // by then, and its destructor ends a program that is still running.
    log.l_print(common::LogType::log, error.what());
    log.l_print(common::LogType::log, "raise error,exec external components exception");
    log.ui_print(kRunNok);
    return 1;
  }
  log.l_print(common::LogType::log, kRunOk);
  log.ui_print(kRunOk);
  return 0;
}

}  // namespace

// Differs from run_tool_plugin only in the texts shown and the three settings read.
int run_tool_pre_plugin(PluginContext& context) {
  const TestParams& p = context.params;
  return run_point(context, kPreTexts, p.plugin_pre_paths, p.plugin_pre_params, p.plugin_pre_targets);
}

int run_tool_plugin(PluginContext& context) {
  const TestParams& p = context.params;
  return run_point(context, kPostTexts, p.plugin_paths, p.plugin_params, p.plugin_targets);
}

}  // namespace engine
