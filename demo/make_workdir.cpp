// kav-demo-workdir: a station working directory for the demo from the
// templates in demo/: the configuration, the families' threshold workbooks
// (kav-cli workbook) and RAM test images (kav-mkimage), with the emulator's
// ports and the status port put into dutConfig.
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/ini_file.h"
#include "common/json_depth.h"
#include "common/text_util.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: kav-demo-workdir DIR [--ports FILE] [--status-port N] [--part PART] [--auto-start 0|1]\n"
    "Writes a station working directory for the demo into DIR (made when missing):\n"
    "DIR/config with dutConfig, the system settings and testFlow from demo/config,\n"
    "and every threshold workbook and RAM test image the system settings name.\n"
    "  --ports FILE       the ports file of kav-modsim --ports-file: each slot's port1\n"
    "                     and port2 go into dutConfig (default: the template's ports)\n"
    "  --status-port N    the status service's port (0: a free one, shown on the console)\n"
    "  --part PART        the part number under test (default: the template's)\n"
    "  --auto-start 0|1   test module after module (default: the template's)\n";

// An empty string leaves the template's value alone. The port and the auto start flag stay text
// because they go into dutConfig as they are.
struct Options {
  fs::path dir;
  std::string ports_file;
  std::string status_port;
  std::string part;
  std::string auto_start;
};

Options parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the argument after the current one and moves i onto it, so the loop's own ++i then
    // skips it. For "DIR --part X", value() at i = 1 returns args[2] and leaves i at 2. The
    // reference arg still names the option, which the error text uses.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--ports") {
      options.ports_file = value();
    } else if (arg == "--status-port") {
      options.status_port = value();
    } else if (arg == "--part") {
      options.part = value();
    } else if (arg == "--auto-start") {
      options.auto_start = value();
      if (options.auto_start != "0" && options.auto_start != "1")
        throw std::invalid_argument("--auto-start takes 0 or 1");
    } else if (arg.rfind("--", 0) == 0 || !options.dir.empty()) {
      // Reached by an unknown option and also by a second directory, since dir is filled by then.
      throw std::invalid_argument("unknown argument " + arg);
    } else {
      options.dir = arg;
    }
  }
  if (options.dir.empty()) throw std::invalid_argument("no directory given");
  return options;
}

// Runs a helper program to its end and throws with the command line and its output when it fails.
// Merged channels put the helper's standard error into that message.
void run(const std::string& program, const QStringList& args) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString::fromStdString(program), args);
  // waitForFinished also returns false when the program could not be started. The exit status is
  // tested apart from the exit code because a crashed program has no meaningful code.
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw std::runtime_error(program + " " + args.join(' ').toStdString() + ": " +
                             process.readAll().trimmed().toStdString());
  }
}

// family -> load address of its RAM test images, from demo/images.csv
std::map<std::string, std::uint32_t> image_addresses(const fs::path& file) {
  std::map<std::string, std::uint32_t> addresses;
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  for (std::string line; std::getline(in, line);) {
    line = common::strip(line);
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> cells = common::split(line, ',');
    if (cells.size() != 2) throw std::runtime_error(file.string() + ": not family,address: " + line);
    // Base 16 accepts the address with or without a leading 0x. Text without hex digits makes
    // stoul throw, and a family listed twice keeps its last address.
    addresses[common::strip(cells[0])] = static_cast<std::uint32_t>(std::stoul(cells[1], nullptr, 16));
  }
  return addresses;
}

std::string hex(std::uint32_t value) {
  // The text takes ten characters and the closing null, so 16 are enough: 0x400 becomes
  // "0x00000400".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// A RAM test image as a real one is laid out: a 40 KiB code segment and an
// 8 KiB data segment in the family's RAM window.
void write_image(const fs::path& out, const std::string& family, std::uint32_t base) {
  fs::create_directories(out.parent_path());
  // For a base of 0x20000000 the code segment covers 0x20000000 to 0x20009FFF, since 40960 is
  // 0xA000. The data segment starts after a gap of 0x100 bytes at 0x2000A100 and ends at
  // 0x2000C0FF. The entry point 0x20000400 lies inside the code.
  run(KAV_MKIMAGE, {"--family", QString::fromStdString(family), "--entry", QString::fromStdString(hex(base + 0x400)),
                    "--segment", QString::fromStdString(hex(base) + ":fill:40960:0x5A"), "--segment",
                    QString::fromStdString(hex(base + 0xA100) + ":fill:8192:0xA5"), "-o",
                    QString::fromStdString(out.string())});
}

void write_workbook(const fs::path& out) {
  fs::create_directories(out.parent_path());
  // Every workbook comes from the same CSV file, so all families of the demo share one set of
  // thresholds.
  run(KAV_CLI, {"workbook", "--from-csv", QString::fromStdString((fs::path(KAV_DEMO_DIR) / "thresholds.csv").string()),
                QString::fromStdString(out.string())});
}

// Every workbook and image that a family section of the system settings names.
void write_family_files(const fs::path& dir) {
  const common::IniFile sys = common::IniFile::load((dir / "config" / ".sys_config" / ".sys_settings.conf").string());
  const auto addresses = image_addresses(fs::path(KAV_DEMO_DIR) / "images.csv");
  // Several keys or families may name the same file. It is generated once, and an image then has
  // the address of the first family that names it.
  std::set<std::string> written;
  for (const std::string& family : sys.sections()) {
    const auto address = addresses.find(family);
    // Sections that are no families pass through here without effect, because none of their keys
    // match.
    for (const std::string& key : sys.keys(family)) {
      const std::string path = sys.get(family, key);
      if (written.count(path)) continue;
      if (key == "signal_spec_path") {
        write_workbook(dir / path);
      } else if (key.rfind("signal_bin_path_", 0) == 0) {
        // The missing address matters only here, so a family that names just a workbook needs no
        // line in images.csv.
        if (address == addresses.end()) throw std::runtime_error("demo/images.csv: no address for " + family);
        write_image(dir / path, family, address->second);
      } else {
        continue;
      }
      written.insert(path);
    }
  }
}

void write_dut_config(const Options& options) {
  const std::string path = (options.dir / "config" / "dutConfig").string();
  common::IniFile dut = common::IniFile::load(path);
  if (!options.ports_file.empty()) {
    // The second argument limits the file to 1 MiB.
    const std::string text = common::read_file(options.ports_file, 1 << 20);
    common::refuse_deep_json(text, options.ports_file);
    const auto ports = nlohmann::json::parse(text);
    for (const auto& port : ports) {
      const std::string section = "DUT" + std::to_string(port.at("slot").get<int>());
      // The port field is the name of the key, not a number: slot 2 with port "port1" writes its
      // url as port1 in section DUT2. A missing field throws and leaves dutConfig unsaved.
      dut.set(section, port.at("port").get<std::string>(), port.at("url").get<std::string>());
    }
  }
  // The test is for an empty string, so "0" is written and asks the station for a free port.
  if (!options.status_port.empty()) dut.set("test_status_service", "service_port", options.status_port);
  if (!options.part.empty()) dut.set("chip_conf", "chip_type", options.part);
  if (!options.auto_start.empty()) dut.set("common_conf", "auto_start", options.auto_start);
  dut.save(path);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options options;
  // Help is recognised only as the sole argument; next to others, parse_options reports it as
  // unknown.
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kav-demo-workdir: %s\n%s", error.what(), kUsage);
    return 2;
  }
  try {
    // Needed before the copy, which creates the last directory of its target path but not the
    // parents.
    fs::create_directories(options.dir);
    // Overwriting lets the program run again on the same directory: each run starts from the
    // template's settings, not from those of the run before.
    fs::copy(fs::path(KAV_DEMO_DIR) / "config", options.dir / "config",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Both steps work on the copied configuration, so the copy has to come first.
    write_dut_config(options);
    write_family_files(options.dir);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kav-demo-workdir: %s\n", error.what());
    return 1;
  }
}
