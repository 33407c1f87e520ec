/*
 * Answers the station's own command-line options before Qt starts, and replaces Qt's abort with a
 * readable line when no window system can be reached. The options come first: a returned status
 * means the process should end with it, and nothing means the arguments go on to QApplication. The
 * guard must then exist before QApplication is constructed, since the platform failure is reported
 * during that construction. The guard and the message handler share one global, so only one guard
 * may live at a time.
 */
#include "app/station_options.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/station_folder.h"
#include "common/version.h"

namespace app {

namespace {

// The refusal and the exit status described here are produced in station_folder.cpp, so a change
// there has to be matched in this text.
constexpr const char* kHelp =
    "usage: kav-station [--help | --version] [Qt options such as -platform offscreen]\n"
    "       kav-station --init DIR [--part PART]\n"
    "       kav-station --check DIR\n"
    "The KAV factory test station: up to four slots test radio modules over serial\n"
    "ports. It runs in the current working directory and reads\n"
    "  config/dutConfig                     the slots' ports, the part, the order\n"
    "  config/.sys_config/.sys_settings.conf  each family's workbook and RAM images\n"
    "  config/testFlow                      the Test Flow tab's items\n"
    "and writes logs/ (log and report files), record/ (a test record a module) and\n"
    "results/results.db. Without a display it cannot open its window: start it on\n"
    "the desktop, or give -platform offscreen (no window; the status service still\n"
    "serves). The line guide, docs/line-guide.md, tells how to set up a line.\n"
    "  -h, --help     this text\n"
    "  -v, --version  the station's version\n"
    "  --init DIR     makes a station folder in DIR: config/ from the templates (the\n"
    "                 demo's configuration), empty thresholds/ and images/ folders,\n"
    "                 and says which workbook and RAM test images to put where;\n"
    "                 refuses a DIR that already holds config/\n"
    "  --part PART    with --init: the part number under test (chip_type)\n"
    "  --check DIR    reads DIR as the start-up does and lists every fault (missing\n"
    "                 workbook or image, unknown part, unreadable setting) without\n"
    "                 opening the window; exit status 0 when the station would start\n"
    "Start the station in the folder: cd DIR && kav-station\n";

// Exit status of a wrong command line.
constexpr int kUsageStatus = 2;

// --init DIR [--part PART] or --check DIR, the whole command line.
int answer_folder_option(const std::vector<std::string>& args, const char* program) {
  const std::string& option = args[0];
  std::string dir;
  std::string part;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // --part counts only with --init, only once and only with a value after it; otherwise it falls
    // through to the error below because of its leading dash. The value is not examined here:
    // init_station_folder checks it against the part table.
    if (args[i] == "--part" && option == "--init" && i + 1 < args.size() && part.empty()) {
      part = args[++i];
    } else if (dir.empty() && !args[i].empty() && args[i][0] != '-') {
      // Only the first plain word becomes the folder, so a second one is reported as unexpected. A
      // folder whose name begins with a dash has to be written as ./-name.
      dir = args[i];
    } else {
      std::cerr << "kav-station: " << option << ": unexpected argument " << args[i] << " (see kav-station --help)\n";
      return kUsageStatus;
    }
  }
  if (dir.empty()) {
    std::cerr << "kav-station: " << option << " needs a folder (see kav-station --help)\n";
    return kUsageStatus;
  }
  // The caller lets only --init and --check through, so whatever is not --check is --init.
  if (option == "--check") return check_station_folder(dir, std::cout);
  return init_station_folder(dir, part, find_templates(program_path(program)), std::cout, std::cerr);
}

// The handler that was active before the guard. It is global because Qt takes a plain function
// pointer, which cannot carry state of its own.
QtMessageHandler g_previous = nullptr;

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Messages that are not fatal go on to the earlier handler, or in Qt's usual format to standard
  // error when there is none, so the guard hides no warnings.
  if (type != QtFatalMsg) {
    if (g_previous) {
      g_previous(type, context, message);
    } else {
      std::cerr << qPrintable(qFormatLogMessage(type, context, message)) << std::endl;
    }
    return;
  }
  // the only fatal message before the window exists is the platform's
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY is treated like an unset one. With DISPLAY=:1 the line says that the display
  // :1 cannot be reached.
  std::cerr << "kav-station: cannot open the window: "
            << (display && *display ? "the display " + std::string(display) + " cannot be reached"
                                    : std::string("no display (DISPLAY is not set)"))
            << "; start it on the desktop, or with -platform offscreen to run it without a window" << std::endl;
  // Returning from a fatal message would let Qt abort the process. _Exit ends it at once, without
  // running destructors or atexit handlers while QApplication is half built.
  std::_Exit(1);
}

}  // namespace

std::filesystem::path program_path(const char* argv0) {
  std::error_code error;
  // argv[0] may be a bare name found on PATH
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // The link names the real file even when the program was started through a symlink, so templates
  // are sought beside the installed binary.
  if (!error) return self;
  // Used when /proc cannot be read: argv0 is resolved against the current directory, without a
  // PATH search.
  return std::filesystem::absolute(argv0, error);
}

std::optional<int> answer_own_options(int argc, char** argv) {
  // These two count only as the first argument and then own the whole line. For --init line1, args
  // is {"--init", "line1"}, so args[0] is always present.
  if (argc >= 2 && (std::string(argv[1]) == "--init" || std::string(argv[1]) == "--check"))
    return answer_folder_option(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
  // Help and version are found at any position, and the first one wins. Other arguments are left
  // untouched for Qt.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--version" || arg == "-v") {
      std::cout << "kav-station " << common::kProjectVersion << "\n";
      return 0;
    }
  }
  return std::nullopt;
}

DisplayFailureExit::DisplayFailureExit() {
  g_previous = qInstallMessageHandler(on_message);
}

DisplayFailureExit::~DisplayFailureExit() {
  // main drops the guard as soon as QApplication exists, so later fatal messages get their former
  // handling again.
  qInstallMessageHandler(g_previous);
}

}  // namespace app
