/*
 * Chooses the RAM test image for the crystal a downloader reports and loads it through the
 * downloader's port. get_ram_bin has to run first, because it sets the cmd_baud at which
 * load_to_ram leaves the port. get_ram_bin throws on a bad crystal or setting, while load_to_ram
 * logs a failed load and returns 1.
 */
#include "chip/ram_image.h"

#include <QTextCodec>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/console_print.h"

namespace chip {

namespace {

// The image's start-up output as GBK text, undecodable bytes dropped.
std::string gbk_text(const std::string& bytes) {
  QTextCodec* codec = QTextCodec::codecForName("GBK");
  // Without a GBK codec the bytes are logged as they came.
  if (!codec) return bytes;
  QString text = codec->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
  text.remove(QChar(QChar::ReplacementCharacter));
  return text.toStdString();
}

}  // namespace

bool usable_crystal(const std::string& crystal_freq) {
  return crystal_freq == "26" || crystal_freq == "32" || crystal_freq == "40";
}

std::string get_ram_bin(Downloader& device, const common::SettingsSection& family_settings,
                        const std::string& working_dir) {
  const std::string crystal = device.crystal_freq + "m";
  if (!usable_crystal(device.crystal_freq)) {
    common::try_print("raise get ram bin fail");
    throw std::runtime_error("no RAM test image for a " + device.crystal_freq + " MHz crystal");
  }
  device.cmd_baud = crystal == "26m" ? device.def.command_baud_26mhz : 115200;
  // A crystal_freq of "26" gives the key signal_bin_path_26m.
  const std::string key = "signal_bin_path_" + crystal;
  const std::string* path = family_settings.find(key);
  if (!path) throw std::runtime_error("no setting " + key + " for chip family " + device.chip);
  // The path operator lets an absolute setting replace working_dir altogether.
  return (std::filesystem::path(working_dir) / *path).string();
}

int load_to_ram(Downloader& device, const std::string& IMGPATH, int load_ram_baud, common::SlotLog& log) {
  using namespace std::chrono_literals;
  if (!device.kav) {
    log.l_print(common::LogType::log, "no connection to the ROM: download to ram exception");
    return 1;
  }
  serial::SerialPort& ser = *device.kav->_port;
  bool loaded = false;
  try {
    if (!ser.is_open()) ser.open();
    log.l_print(common::LogType::param, "target bin is " + IMGPATH);
    log.ui_print("UART DOWNLOADing...");
    log.ui_print("[state]Loading");
    // The result is kept before the start-up output is read, so an error in the calls after it is
    // logged but the load still counts as done.
    loaded = device.load_ram(IMGPATH, load_ram_baud);
    // The start-up output is read at 115200 whatever the load rate was; the switch to cmd_baud
    // comes after it.
    ser.set_baudrate(115200);
    ser.set_timeout(2s);
    log.l_print(common::LogType::log, gbk_text(ser.read(2000)));
  } catch (const std::exception& error) {
    log.l_print(common::LogType::log, error.what());
    log.l_print(common::LogType::log, "download to ram exception");
  }
  if (loaded) {
    std::this_thread::sleep_for(100ms);
    ser.set_baudrate(device.cmd_baud);
    return 0;
  }
  device.device_disconnect();
  log.l_print(common::LogType::log, "download disconnect...");
  return 1;
}

}  // namespace chip
