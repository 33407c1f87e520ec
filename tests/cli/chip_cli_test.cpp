// kav-cli efuse and probe-chip.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::run_process;

// Runs kav-cli as a child process and judges it by exit code and printed text. The efuse command
// works on words given as arguments, while probe-chip reads a module, here one served by a
// kav-modsim child process whose port is learned from a file it writes. Exit code 0 means the
// check passed, 1 that it failed or the input could not be used, and 2 that the efuse command line
// itself was malformed.
testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return run_process(KAV_CLI_PATH, args);
}

// Matches whole lines only, so "package: 2" is not found in "package: 21". The newline put in
// front lets the first line match too; the last one counts only if it ends in a newline.
bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// KAV200-L7 words with flash version 9 and package version 2 in the word at
// EFUSE_BASE + 0x50 (bits 27-31 and 21-23).
const char* const kL7Words = "0,0,0,48400000,0,0";

// In 0x48400000, bits 27-31 are 01001, which is 9, and bits 21-23 are 010, which is 2. These fit
// KAV200-L7C, so asking for the L7B fails and names the better part. The part is given in lower
// case here and is still recognised.
TEST(CliEfuse, SuggestsThePartTheWordsFit) {
  const auto wrong = kav_cli({"efuse", "--family", "KAV200-L7", "--part", "kav200-l7b", "--words", kL7Words});
  EXPECT_EQ(wrong.exit_code, 1) << wrong.err;
  // The first word is the highest for this family. The three leading zero words vanish, and word 3
  // is followed by words 4 and 5, giving 8 + 16 = 24 digits.
  EXPECT_EQ(wrong.out.rfind("efuse: 0x484000000000000000000000\n", 0), 0u) << wrong.out;
  EXPECT_TRUE(has_line(wrong.out, "package: 2")) << wrong.out;
  EXPECT_TRUE(has_line(wrong.out, "flash: 9")) << wrong.out;
  EXPECT_TRUE(has_line(wrong.out, "tips: chip is KAV200-L7C")) << wrong.out;
  // The verdict with its newline is 18 characters long, so this also proves that nothing is
  // printed after it.
  EXPECT_EQ(wrong.out.substr(wrong.out.size() - 18), "efuse check: FAIL\n");

  const auto right = kav_cli({"efuse", "--family", "KAV200-L7", "--part", "KAV200-L7C", "--words", kL7Words});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(right.out.find("tips:"), std::string::npos);
  EXPECT_EQ(right.out.substr(right.out.size() - 18), "efuse check: PASS\n");
}

// 0x8200 sets bits 15 and 9, and 0x100000 sets bit 20. These two marks alone leave rev3 at 0,
// which fits KAV200-A; bit 31 of the syscon word has to be set as well before the same words fit
// KAV200-B.
TEST(CliEfuse, Kav200RevisionNeedsTheSysconBit) {
  // package 1 (word 3 bits 9-11), revision-3 marks in word 3 bit 15 and word 5 bit 20
  const std::vector<std::string> words{"--words", "0,0,0,8200,0,100000,0"};
  auto args = std::vector<std::string>{"efuse", "--family", "KAV200", "--part", "KAV200-B"};
  args.insert(args.end(), words.begin(), words.end());
  const auto without = kav_cli(args);
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_TRUE(has_line(without.out, "rev3: 0")) << without.out;
  EXPECT_TRUE(has_line(without.out, "tips: chip is KAV200-A")) << without.out;
  args.insert(args.end(), {"--syscon", "0x80000000"});
  const auto with = kav_cli(args);
  EXPECT_EQ(with.exit_code, 0) << with.out;
  EXPECT_TRUE(has_line(with.out, "rev3: 1")) << with.out;
}

TEST(CliEfuse, BadInput) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  };
  // The rows ending in 1 are well-formed commands with values that do not fit. The two ending in 2
  // are refused for their form: an option without its value, and an option that does not exist.
  const Case cases[] = {
      {{"--family", "KAV200-L7", "--part", "KAV200-L7", "--words", "0,0,0"}, 1, "KAV200-L7 has 6 eFuse words, 3 given"},
      {{"--family", "KAV200-L7", "--part", "KAV200-L7", "--words", "0,0,0,0,0,xyz"}, 1, "'xyz'"},
      {{"--family", "KAV900", "--part", "X", "--words", "0"}, 1, "unknown chip family KAV900"},
      {{"--family", "KAV100", "--part", "KAV100-A", "--words", "0,0,0,0", "--syscon", "1"}, 1, "KAV200 only"},
      {{"--family", "KAV100", "--words", "0,0,0,0", "--part"}, 2, "usage: kav-cli efuse"},
      {{"--family", "KAV100", "--words", "0,0,0,0", "--parts", "KAV100-A"}, 2, "unknown option --parts"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"efuse"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = kav_cli(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

// kav-modsim serving one KAV200-L7A module; the URL of its PORT1.
class ModsimFixture {
 public:
  // Base port 0 leaves the choice of ports to the system, so the real ones are known only from the
  // ports file. Both files live in the given directory, which has to outlive this object.
  explicit ModsimFixture(const testsupport::TempDir& dir)
      : scenario_(dir.write("one.json", R"({"slots": [{"slot": 1, "modules": [
                   {"family": "KAV200-L7", "part": "KAV200-L7A", "stay_in": true}]}]})")),
        ports_file_((dir.path() / "ports.json").string()),
        modsim_(KAV_MODSIM_PATH, {"--scenario", scenario_, "--base-port", "0", "--ports-file", ports_file_}) {}

  std::string port1() {
    // Waits up to 100 times 50 ms, about 5 seconds, for the ports file; after that the caller gets
    // an empty string.
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(ports_file_);
      // Parsing without exceptions turns a half-written file into a discarded value, which is no
      // array, so the loop simply tries again.
      const auto ports = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
      if (ports.is_array() && !ports.empty()) return ports[0]["url"];
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

 private:
  // Members are initialised in the order declared here, and modsim_ needs both strings for its
  // arguments, so it must stay last.
  std::string scenario_;
  std::string ports_file_;
  testsupport::ChildProcess modsim_;
};

TEST(CliProbeChip, IdentifiesAnEmulatedModule) {
  testsupport::TempDir dir;
  ModsimFixture modsim(dir);
  const std::string port = modsim.port1();
  ASSERT_FALSE(port.empty());

  const auto good = kav_cli({"probe-chip", port, "--family", "KAV200-L7", "--part", "KAV200-L7A"});
  EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
  for (const char* line : {"MAC: 240AC4010001", "crystal: 40 MHz", "flash manufacturer id: 0xc8",
                           "flash device id: 0x4016", "secure boot: disabled", "efuse check: PASS"}) {
    EXPECT_TRUE(has_line(good.out, line)) << line << "\n" << good.out;
  }
  EXPECT_NE(good.out.find("chip description: KAV200-L7"), std::string::npos) << good.out;

  // A second run on the same module, now with a rate given: the first run must have left the
  // module able to answer again.
  const auto wrong = kav_cli({"probe-chip", port, "--family", "KAV200-L7", "--part", "KAV200-L7B", "--baud", "460800"});
  EXPECT_EQ(wrong.exit_code, 1) << wrong.out << wrong.err;
  EXPECT_TRUE(has_line(wrong.out, "tips: chip is KAV200-L7A")) << wrong.out;
  EXPECT_TRUE(has_line(wrong.out, "efuse check: FAIL")) << wrong.out;

  // A part of another family is an error reported on stderr, not a failed eFuse check.
  const auto mismatch = kav_cli({"probe-chip", port, "--family", "KAV200", "--part", "KAV200-L7A"});
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_NE(mismatch.err.find("part KAV200-L7A is of family KAV200-L7"), std::string::npos) << mismatch.err;
}

TEST(CliProbeChip, NoModuleBehindThePort) {
  // Nothing is expected to listen on port 1 of the loopback, so the failure comes from opening the
  // port and not from a silent module.
  const auto result = kav_cli({"probe-chip", "rfc2217://127.0.0.1:1", "--family", "KAV200", "--part", "KAV200-A"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("could not open rfc2217://127.0.0.1:1"), std::string::npos) << result.err;
}

}  // namespace
