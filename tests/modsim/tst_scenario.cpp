/*
 * Checks how scenario JSON becomes the structures that describe emulated slots and modules, and
 * how bad input is refused. Text goes through parse_scenario together with a name for error
 * reports, while files go through load_scenario, which also reads the profile a module names. Good
 * input is compared field by field, including the defaults that come from the family, the part and
 * the place in the queue. Bad input must raise common::FileError, whose file, line or message is
 * then compared. KAV_SOURCE_DIR is joined to the fixture and demo paths at compile time, so it has
 * to be defined as a string literal.
 */
#include "modsim/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.h"
#include "support/guarded_fifo.h"
#include "support/temp_dir.h"

namespace {

using modsim::parse_scenario;

// The expected values mirror faults.json, so a change in that file needs the same change here.
TEST(Scenario, EveryKeyOfTheFaultsFixture) {
  const modsim::Scenario scenario = modsim::load_scenario(KAV_SOURCE_DIR "/tests/fixtures/scenarios/faults.json");
  // The size is asserted rather than expected because slots[0] is read next, and indexing an empty
  // list would be undefined.
  ASSERT_EQ(scenario.slots.size(), 1u);
  const auto& [number, slot] = scenario.slots[0];
  EXPECT_EQ(number, 2);
  EXPECT_EQ(slot.removal_resets, 2);
  EXPECT_EQ(slot.insert_pause, std::chrono::milliseconds(500));
  ASSERT_EQ(slot.modules.size(), 2u);
  const modsim::ModuleSpec& m = slot.modules[0];
  EXPECT_EQ(m.family, "KAV100");
  EXPECT_EQ(m.fields.at("flash_code_a"), 0x30u);  // from the part table of KAV105-B
  EXPECT_EQ(m.fields.at("flash_code_b"), 0x04u);
  EXPECT_EQ(m.mac, (std::array<std::uint8_t, 6>{0x18, 0xFE, 0x34, 0x12, 0x34, 0x56}));
  EXPECT_FALSE(m.mac_crc_ok);
  EXPECT_EQ(m.crystal_mhz, 24);
  EXPECT_EQ(m.flash_id, 0x1640C8u);
  EXPECT_TRUE(m.stay_in);
  EXPECT_EQ(m.wiring.open, std::set<int>{5});
  EXPECT_EQ(m.wiring.stuck_high, std::set<int>{13});
  EXPECT_TRUE(m.firmware.on_port1 && m.firmware.on_port2);
  EXPECT_EQ(m.firmware.baud, 921600);
  EXPECT_FALSE(m.firmware.print_version);
  EXPECT_EQ(m.firmware.commands.at("AT"), std::vector<std::string>{"OK"});
  // An override is kept as text with its leading space, not turned into a number.
  EXPECT_EQ(m.rf.overrides.at("rssi"), " -95");
  EXPECT_TRUE(m.rf.overrides_always);
  EXPECT_EQ(m.rf.stall_after, 10);
  EXPECT_EQ(m.rf.end_flag, modsim::RfSpec::EndFlag::misspelt);
  EXPECT_EQ(m.faults.sync_from_attempt, 3);
  EXPECT_TRUE(m.faults.noise_bursts);
  EXPECT_EQ(m.faults.late_answers, std::chrono::milliseconds(40));
  EXPECT_EQ(m.faults.late_read_reg, 3);
  EXPECT_EQ(m.faults.drop_after_blocks, 2);
  EXPECT_EQ(m.faults.startup_bytes, 2048);
  EXPECT_TRUE(m.faults.gpio_silent);
  EXPECT_TRUE(m.faults.gpio_no_end);
  EXPECT_EQ(m.faults.gpio_result_words, 1);

  const modsim::ModuleSpec& l5 = slot.modules[1];
  EXPECT_EQ(l5.part, "KAV310-A");        // the family's first part
  EXPECT_EQ(l5.fields.at("flash"), 9u);  // named field over the part's
  EXPECT_EQ(l5.fields.at("package"), 1u);
  // A module without a MAC of its own gets one with the slot number in the fourth byte and its
  // place in the queue in the sixth, which keeps the modules of a scenario apart.
  EXPECT_EQ(l5.mac[3], 2);  // slot 2, module 2
  EXPECT_EQ(l5.mac[5], 2);
}

// A module given by its family alone takes the family's default part, that part's fields and an
// accepted MAC checksum. For KAV200-L5 the default is KAV310-A with flash 13, the value the faults
// fixture replaces with 9.
TEST(Scenario, OneLineMakesAPassingModuleOfEachFamily) {
  const struct {
    const char* family;
    const char* part;
    // The map is compared whole, so a field too many fails the case just as a wrong value does. An
    // empty map means the family brings no fields.
    std::map<std::string, std::uint32_t> fields;
    bool rev3;
  } cases[] = {
      {"KAV200", "KAV200-A", {{"package", 1}, {"single_core", 0}, {"rev3_111", 0}, {"rev3_52", 0}}, false},
      {"KAV200-M1", "KAV200-M1", {{"flash", 0}, {"psram", 0}}, false},
      {"KAV200-L7", "KAV200-L7", {{"flash", 0}, {"package", 0}}, false},
      {"KAV200-L5", "KAV310-A", {{"flash", 13}, {"package", 1}}, false},
      {"KAV200-M4", "KAV200-M4", {{"flash", 0}, {"psram", 0}, {"package", 0}}, false},
      {"KAV100", "KAV100-A", {}, false},
      {"KAV110", "KAV110", {}, false},
      {"KAV200-L8", "KAV200-L8", {}, false},
      {"KAV200-T9", "KAV200-T9A", {}, false},
  };
  for (const auto& c : cases) {
    // The raw string stops inside the family value; the ordinary string after c.family closes the
    // quote and then every open bracket.
    const auto scenario =
        parse_scenario(std::string(R"({"slots": [{"slot": 1, "modules": [{"family": ")") + c.family + "\"}]}]}", "s");
    const modsim::ModuleSpec& m = scenario.slots[0].second.modules[0];
    EXPECT_EQ(m.part, c.part) << c.family;
    EXPECT_EQ(m.fields, c.fields) << c.family;
    EXPECT_EQ(m.revision_register_bit, c.rev3) << c.family;
    EXPECT_TRUE(m.mac_crc_ok);
  }
  // The flag comes with the part: KAV200 by default is KAV200-A without it, while naming KAV200-B
  // sets it.
  const auto rev3 =
      parse_scenario(R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "part": "KAV200-B"}]}]})", "s");
  EXPECT_TRUE(rev3.slots[0].second.modules[0].revision_register_bit);
}

// Each text breaks one rule, and the message must lead to the key by its full path, list indices
// included. Several values sit just beyond a limit: slot 5 of 4, 0x1000000 above 0xffffff, and
// package 16, which needs five bits. Pin 4294967301 is 2^32 + 5, so it would pass as pin 5 if it
// were cut to 32 bits before the range check.
TEST(Scenario, ErrorsNameTheKey) {
  const struct {
    const char* text;
    // Looked for as a part of what(), so a case may give the reason alone without the key's path.
    const char* message;
  } cases[] = {
      {R"({"slots": [], "x": 1})", "key 'slots': must be a list of one to four slots"},
      {R"({"slots": [{"slot": 1, "modules": []}], "extra": 1})", "key 'extra': unknown key"},
      {R"({"slots": [{"slot": 5, "modules": []}]})", "key 'slots[0].slot': must be a whole number from 1 to 4"},
      {R"({"slots": [{"slot": 1, "modules": []}, {"slot": 1, "modules": []}]})",
       "key 'slots[1].slot': slot 1 is there twice"},
      {R"({"slots": [{"slot": 1, "modules": [{}]}]})", "key 'slots[0].modules[0].family': is required"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV9"}]}]})", "unknown chip family KAV9"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "part": "KAV200-L7A"}]}]})",
       "KAV200-L7A is no part of family KAV200"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "colour": "red"}]}]})",
       "key 'slots[0].modules[0].colour': unknown key"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "faults": {"never_synk": true}}]}]})",
       "key 'slots[0].modules[0].faults.never_synk': unknown key"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "faults": {"never_sync": 1}}]}]})",
       "key 'slots[0].modules[0].faults.never_sync': must be true or false"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "faults": {"gpio_result_words": 5}}]}]})",
       "key 'slots[0].modules[0].faults.gpio_result_words': must be a whole number from 0 to 4"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "mac": "24:0A"}]}]})", "must be a MAC"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "fields": {"psram": 1}}]}]})",
       "key 'slots[0].modules[0].fields.psram': no eFuse field of KAV200"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "fields": {"package": 16}}]}]})",
       "does not fit in 4 bits"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200-L7", "wiring": {"pairs": [[5, 40]]}}]}]})",
       "pin numbers run from 0 to 31"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "firmware": {"ports": "port3"}}]}]})",
       "must be port1, port2 or both"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "rf": {"end_flag": "late"}}]}]})",
       "must be normal, missing or misspelt"},
      // one download reset without SYNC comes before every synchronisation
      {R"({"removal_resets": 1, "slots": [{"slot": 1, "modules": []}]})",
       "key 'removal_resets': must be a whole number from 2 to 1000"},
      {R"({"slots": [{"slot": 1, "removal_resets": 1, "modules": []}]})",
       "key 'slots[0].removal_resets': must be a whole number from 2 to 1000"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "wiring": {"open": [4294967301]}}]}]})",
       "key 'slots[0].modules[0].wiring.open': pin numbers run from 0 to 47"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "wiring": {"pairs": [[-1, 4]]}}]}]})",
       "key 'slots[0].modules[0].wiring.pairs': pin numbers run from 0 to 47"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "flash_id": "0x1000000"}]}]})",
       "key 'slots[0].modules[0].flash_id': must be a number from 0 to 0xffffff"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "flash_id": "-1"}]}]})",
       "key 'slots[0].modules[0].flash_id': must be a number"},
      {R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "fields": {"package": " 1"}}]}]})",
       "key 'slots[0].modules[0].fields.package': must be a number"},
  };
  for (const auto& c : cases) {
    try {
      parse_scenario(c.text, "scenario.json");
      // ADD_FAILURE records the failure and goes on to the next case, where FAIL would leave the
      // test at the first accepted text.
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const common::FileError& error) {
      // No file is read here; the error carries the name that was handed to parse_scenario.
      EXPECT_EQ(error.file(), "scenario.json");
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  try {
    parse_scenario("{\n  \"slots\": [\n  oops\n]}", "s.json");
    FAIL() << "not JSON accepted";
  } catch (const common::FileError& error) {
    EXPECT_EQ(error.line(), 3);
  }
}

// A profile is read whole like the scenario: refused when it cannot be.
TEST(Scenario, ProfileThatIsNoTextFileNamesTheScenarioAndTheKey) {
  testsupport::TempDir dir;
  // 2^20 + 1 is 1048577 bytes, one more than the limit the message names.
  dir.write("big.log", std::string((1u << 20) + 1, 'x'));
  std::filesystem::create_directory(dir.path() / "profiles");
  // Opening a FIFO for reading normally blocks until a writer comes, so this case has to be
  // refused by the file's type and not by trying to read it.
  testsupport::GuardedFifo fifo(dir.path() / "fifo.log");
  // Relative names are looked up beside s.json in the temporary directory; /dev/zero is absolute
  // and would never come to an end if it were read.
  const struct {
    const char* profile;
    const char* reason;
  } cases[] = {
      {"profiles", "is a directory"},
      {"big.log", "larger than 1048576 bytes"},
      {"/dev/zero", "is a device, not a regular file"},
      {"fifo.log", "is a FIFO, not a regular file"},
      {"missing.log", "cannot open"},
  };
  // s.json is written anew for each case, and dir.write returns its path for the load and for the
  // comparison with error.file().
  for (const auto& c : cases) {
    const std::string scenario = dir.write(
        "s.json", std::string(R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "rf": {"profile": ")") +
                      c.profile + "\"}}]}]}");
    try {
      modsim::load_scenario(scenario);
      ADD_FAILURE() << c.profile << ": accepted";
    } catch (const common::FileError& error) {
      // The error is filed under the scenario, since its key is what the user has to correct; the
      // reason tells what is wrong with the profile.
      EXPECT_EQ(error.file(), scenario);
      const std::string text = error.what();
      EXPECT_NE(text.find("key 'slots[0].modules[0].rf.profile'"), std::string::npos) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
  }
  // Checked after all cases: the guard did not have to free a reader stuck on the FIFO.
  EXPECT_FALSE(fifo.had_to_release());
  // The counterpart to the refusals: a small regular file is taken over unchanged, its line end
  // included.
  dir.write("small.log", "rssi: -40\n");
  const std::string scenario = dir.write(
      "s.json", R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "rf": {"profile": "small.log"}}]}]})");
  EXPECT_EQ(modsim::load_scenario(scenario).slots[0].second.modules[0].rf.profile, "rssi: -40\n");
  // The scenario path itself is held to the same rule as a profile.
  try {
    modsim::load_scenario(dir.path().string());
    FAIL() << "a directory read as a scenario";
  } catch (const common::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("is a directory"), std::string::npos) << error.what();
  }
}

// Only reading without an error and the number of slots are checked, so the demo's modules can
// change freely.
TEST(Scenario, DemoScenarioReads) {
  const auto scenario = modsim::load_scenario(KAV_SOURCE_DIR "/demo/modsim/four-slots.json");
  EXPECT_EQ(scenario.slots.size(), 4u);
}

}  // namespace
