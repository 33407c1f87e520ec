#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testrig {

// What a slot of the station is wired to.
struct StationSlot {
  std::string port1;
  std::string port2 = "PORT2-UNUSED";
};

// A station working directory as a line engineer sets one up: dutConfig with
// the part and the slots' ports, the system settings with a section for
// every family (a threshold workbook from the shared limits sheet, RAM test
// images for 26, 32 and 40 MHz), and the built-in test flow with the changes
// asked for. Files are written by write().
class StationWorkdir {
 public:
  explicit StationWorkdir(std::string part);

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string read(const std::string& name) const { return dir_.read(name); }

  StationWorkdir& slot(int number, StationSlot slot);
  StationWorkdir& auto_start(bool on);
  StationWorkdir& batch(std::string batch_sid);
  // The status service on 127.0.0.1 (port "0": a free one); off by default.
  StationWorkdir& status_service(bool enable, std::string port = "0");
  StationWorkdir& load_ram_baud(int rate);
  // A further setting of common_conf.
  StationWorkdir& common(const std::string& key, std::string value);
  // Segment sizes of the RAM test images (small ones by default).
  StationWorkdir& image_segments(std::vector<std::size_t> sizes);
  // A check state (0 off, 2 on) of a test-flow item, or the text of a value
  // item under `item`.
  StationWorkdir& flow(const std::string& item, int state);
  StationWorkdir& flow_value(const std::string& item, const std::string& text);
  // Limits of the threshold sheet replaced or added ("UPPER_vdd33" -> "3300").
  StationWorkdir& limit(const std::string& label, const std::string& cells);

  // Writes every file; call again after a change.
  void write();

  // The image of `family` for `crystal_mhz` that write() made.
  std::string image_path(const std::string& family, int crystal_mhz) const;

 private:
  testsupport::TempDir dir_;
  std::string part_;
  std::map<int, StationSlot> slots_;
  bool auto_start_ = false;
  std::string batch_ = "B01";
  bool service_ = false;
  std::string service_port_ = "7100";
  int load_ram_baud_ = 921600;
  std::vector<std::size_t> image_segments_ = {0x1800, 0x400};
  std::map<std::string, int> states_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> limits_;
  std::map<std::string, std::string> common_;
};

}  // namespace testrig
