#pragma once

#include <cstdint>
#include <string_view>

namespace modsim {

// What an emulated module of one family does on its own: the physical facts
// of its ROM and RAM test image. Kept apart from the station's family
// registry, so that a wrong value on one side shows against the other.
struct FamilyModel {
  std::string_view family;
  int banner_baud;                 // the rate of the ROM's banner
  int command_baud_26mhz;          // the test image's command rate with a 26 MHz crystal (115200 otherwise)
  int pins;                        // GPIO pins of the chip
  std::uint32_t image_entry_base;  // where its test image must start; 64 KiB from here
  int usual_crystal_mhz;
  bool kav100_image;                   // its test image speaks the KAV100 GPIO language and RF profile
  bool own_mac_registers;              // KAV110: the MAC in three registers of its own
  std::string_view end_flag;           // the line that ends its RF self-test
  std::string_view misspelt_end_flag;  // what a faulty image prints instead
};

// Every family the emulator builds.
extern const FamilyModel kFamilyModels[9];

// The model of a family; throws std::invalid_argument for an unknown one.
const FamilyModel& family_model(std::string_view family);

}  // namespace modsim
