#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace modsim {

// How the fixture wires a module's pins: pairs of pins connected to each
// other, and pins that are faulty.
struct Wiring {
  std::vector<std::pair<int, int>> pairs;
  std::set<int> open;        // connected to nothing
  std::set<int> stuck_high;  // shorted to the supply
  std::set<int> stuck_low;   // shorted to ground
};

// The module's own firmware, started by a "run" reset.
struct FirmwareSpec {
  bool on_port1 = false;
  bool on_port2 = true;
  int baud = 115200;
  std::string version = "ver_1.0.0";
  bool print_version = true;
  bool silent = false;  // prints and answers nothing
  std::vector<std::string> boot_lines{"KAV firmware boot", "AT ready"};
  std::map<std::string, std::vector<std::string>> commands{{"AT", {"OK"}}, {"AT+GMR", {"ver_1.0.0", "OK"}}};
  std::chrono::milliseconds boot_delay{300};  // from reset to the first line
};

// What the RAM test image prints for the RF self-test.
struct RfSpec {
  std::string profile;  // the self-test text; empty: the family's default
  // item name to the text after its name, e.g. {"rssi", " -95"}
  std::map<std::string, std::string> overrides;
  bool overrides_always = false;  // else on the first run only
  int stall_after = -1;           // stop printing after this many lines
  enum class EndFlag { normal, missing, misspelt } end_flag = EndFlag::normal;
  std::chrono::milliseconds line_gap{5};
};

// Ways a module fails besides its fields.
struct Faults {
  bool never_sync = false;
  int sync_from_attempt = 1;  // answer SYNC only from this download boot on
  bool noise_bursts = false;  // noise before the ROM's answers
  std::chrono::milliseconds late_answers{0};
  int late_read_reg = 0;       // this READ_REG after a boot (1 the first) is answered beyond the time-out
  int drop_after_blocks = -1;  // the connection goes during the RAM load
  int startup_bytes = 0;       // extra start-up output of the image
  // The RAM test image's GPIO language: no answer to the commands that set
  // and read pins ("gpio_test", "gpio_read", "KAV_TEST_GPIO"), no answer to
  // "cmdstop_gpio", and an "Input result" line with only this many words.
  bool gpio_silent = false;
  bool gpio_no_end = false;
  int gpio_result_words = -1;
};

// What one emulated module is: its chip and what the ROM reads from it, its
// RAM test image's output, its firmware and its faults.
struct ModuleSpec {
  std::string family = "KAV200";  // chip family name ("KAV200-L7", "KAV110")
  std::string part;               // for the record; fields come from the scenario
  // eFuse fields by the names of the family's layout ("package", "flash",
  // "single_core", "flash_code_a", ...); fields not named are 0.
  std::map<std::string, std::uint32_t> fields;
  std::array<std::uint8_t, 6> mac{0x24, 0x0A, 0xC4, 0x01, 0x02, 0x03};
  // The last two MAC bytes are the module's place in its slot's queue (a
  // scenario's default MAC), also in a repeated queue's later rounds.
  bool mac_follows_place = false;
  bool mac_crc_ok = true;             // false: the eFuse MAC CRC does not fit the MAC
  std::uint8_t kav100_serial = 0x5A;  // KAV100: the low group's byte that is no MAC byte
  int crystal_mhz = 40;
  std::uint32_t flash_id = 0x1640C8;
  bool secure_boot = false;
  bool flash_encryption = false;
  int revision = 1;
  bool revision_register_bit = false;  // KAV200: bit 31 of the revision register
  bool stay_in = false;                // never taken out of the fixture

  Wiring wiring;  // the scenario default wires 5-12 and 13-4
  FirmwareSpec firmware;
  RfSpec rf;
  Faults faults;

  // The family model's banner rate, command rate (for this crystal) and
  // pin count.
  int native_baud() const;
  int command_baud() const;
  int pin_count() const;
};

// The registers the ROM serves for a module: eFuse words with its fields,
// MAC and MAC CRCs, the security and revision registers. The UART divider is
// not among them: it depends on the rate of the synchronisation.
std::map<std::uint32_t, std::uint32_t> module_registers(const ModuleSpec& spec);

// Where a family's RAM test image must start: images for another family have
// their entry point elsewhere and do not run. 64 KiB from this address.
std::uint32_t image_entry_base(const std::string& family);
inline constexpr std::uint32_t kImageWindow = 0x10000;

}  // namespace modsim
