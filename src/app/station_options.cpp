#include "app/station_options.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "engine/slot_io.h"

namespace app {

namespace {

constexpr const char* kHelp =
    "usage: kav-station [--help | --version] [Qt options such as -platform offscreen]\n"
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
    "  -v, --version  the station's version\n";

QtMessageHandler g_previous = nullptr;

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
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
  std::cerr << "kav-station: cannot open the window: "
            << (display && *display ? "the display " + std::string(display) + " cannot be reached"
                                    : std::string("no display (DISPLAY is not set)"))
            << "; start it on the desktop, or with -platform offscreen to run it without a window" << std::endl;
  std::_Exit(1);
}

}  // namespace

std::optional<int> answer_own_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--version" || arg == "-v") {
      std::cout << "kav-station " << KAV_VERSION << " (" << engine::kFactoryTestToolVer << ")\n";
      return 0;
    }
  }
  return std::nullopt;
}

DisplayFailureExit::DisplayFailureExit() {
  g_previous = qInstallMessageHandler(on_message);
}

DisplayFailureExit::~DisplayFailureExit() {
  qInstallMessageHandler(g_previous);
}

}  // namespace app
