// Each fault the emulator can give a module, in slot 1 ahead of a good
// module, while slot 2 tests good modules: the verdict and the files the
// test sequence prescribes, no hang, and the slot and the RF lock free for
// the modules after it. The controller starts each module: a verdict under
// auto start may show for less than the status poll's second.
#include <gtest/gtest.h>

#include "e2e_rig.h"

namespace e2e {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

struct Fault {
  const char* name;
  json module;  // over a module of `part`
  const char* verdict;
  bool files;      // whether the module is identified and leaves a log and a report
  Strings report;  // lines its report holds
  const char* family = "KAV200-L7";
  const char* part = "KAV200-L7A";
};

const Fault kFaults[] = {
    {"NeverSyncs", {{"faults", {{"never_sync", true}}}}, "FAIL", false, {}},
    {"SyncsOnlyFromTheThirdAttempt", {{"faults", {{"sync_from_attempt", 3}}}}, "PASS", true, {"FIRMWARE CHECK OK"}},
    {"NoiseOnTheLine", {{"faults", {{"noise_bursts", true}}}}, "PASS", true, {"FIRMWARE CHECK OK"}},
    {"LateAnswers", {{"faults", {{"late_answers_ms", 40}}}}, "PASS", true, {"FIRMWARE CHECK OK"}},
    {"ReadRegisterAnsweredTooLate", {{"faults", {{"late_read_reg", 1}}}}, "PASS", true, {"FIRMWARE CHECK OK"}},
    {"ConnectionDropsDuringTheLoad", {{"faults", {{"drop_after_blocks", 2}}}}, "FAIL", true, {"--<LOAD RAM FAIL>--"}},
    {"WrongPartFields", {{"part", "KAV200-L7B"}}, "FAIL", false, {}},
    // KAV200-L7's eFuse check leaves the MAC CRC to the families before it
    {"MacCrcWrong", {{"mac_crc_ok", false}}, "FAIL", false, {}, "KAV200", "KAV200-D"},
    {"RfOutputStalls", {{"rf", {{"stall_after", 10}}}}, "FAIL", true,
     {"rf test start test 2 time...", "--<GET TEST LOG FAIL>--"}},
    {"RfOutputWithoutItsEndFlag", {{"rf", {{"end_flag", "missing"}}}}, "FAIL", true,
     {"rf test start test 2 time...", "--<GET TEST LOG FAIL>--"}},
    {"RfFigureOutOfLimitsOnce",
     {{"rf", {{"overrides", {{"txp_result", " 50,80,79,"}}}}}},
     "PASS",
     true,
     {"rf test start test 2 time...", "FIRMWARE CHECK OK"}},
    {"RfFigureOutOfLimitsAlways",
     {{"rf", {{"overrides", {{"txp_result", " 50,80,79,"}}}, {"overrides_always", true}}}},
     "FAIL",
     true,
     {"rf test start test 2 time...", "--<TX TEST FAIL>--"}},
    {"GpioShortedToSupply", {{"wiring", {{"pairs", {{5, 12}, {13, 4}}}, {"stuck_high", {12}}}}}, "FAIL", true,
     {"--<GPIO TEST FAIL>--"}},
    {"GpioSilent", {{"faults", {{"gpio_silent", true}}}}, "FAIL", true, {"--<GPIO TEST FAIL>--"}},
    {"FirmwareWithoutItsVersion", {{"firmware", {{"print_version", false}}}}, "FAIL", true,
     {"FIRMWARE CHECK target:ver_1.0.0", "--<FIRMWARE CHECK FAIL>--"}},
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

class FaultMatrix : public testing::TestWithParam<Fault> {};

TEST_P(FaultMatrix, GivesItsVerdictAndFilesAndTheSlotGoesOn) {
  const Fault& fault = GetParam();
  const json good = {{"family", fault.family}, {"part", fault.part}};
  json faulty = good;
  faulty.update(fault.module);
  const json scenario = {{"insert_pause_ms", 1000},
                         {"slots",
                          {{{"slot", 1}, {"modules", {faulty, good}}},
                           {{"slot", 2}, {"modules", {good, good}}}}}};
  StationRun run(scenario, fault.part, false);
  run.start_and_wait({2, 2, 0, 0});

  EXPECT_EQ(run.statuses(1), (Strings{fault.verdict, "PASS"})) << run.verdicts_text();
  EXPECT_EQ(run.statuses(2), (Strings{"PASS", "PASS"})) << run.verdicts_text();
  EXPECT_EQ(run.macs(1), (Strings{fault.files ? mac_of(1, 1) : "", mac_of(1, 2)}));

  const auto report = run.report_of(mac_of(1, 1));
  ASSERT_EQ(report != nullptr, fault.files);
  if (report) {
    EXPECT_EQ(report->verdict, fault.verdict);
    for (const std::string& line : fault.report) EXPECT_TRUE(has_line(report->text, line)) << line;
    EXPECT_TRUE(has_line(StationRun::read(demo::log_file_of(*report)), std::string("save log name to ") + fault.verdict));
  }
  // the module after it passed in the same slot, so its thread and the RF lock were free again
  const auto next = run.report_of(mac_of(1, 2));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->verdict, "PASS") << next->text;
  EXPECT_EQ(run.reports().size(), fault.files ? 4u : 3u);
}

INSTANTIATE_TEST_SUITE_P(Station, FaultMatrix, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
