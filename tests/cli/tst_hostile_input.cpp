// Every program, fed small hostile files and odd arguments, ends in time
// and within bounded memory with its documented exit code and one line on
// standard error: never a signal, an abort or a silent answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text_util.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// the sanitizers reserve terabytes of address space up front
constexpr std::size_t kAddressSpace = 0;
#else
// 1 GiB. Under this limit an input that makes a program allocate without bound shows up as a
// failed allocation in that program, without using up the machine's memory.
constexpr std::size_t kAddressSpace = std::size_t{1} << 30;
#endif

// A workbook of one sheet "ATE" whose sheetData is `rows`.
std::string workbook(const testsupport::TempDir& dir, const std::string& name, const std::string& rows) {
  // The least a reader needs to get to the cells: the workbook names the sheet, the relationship
  // rId1 leads to the sheet's file, and that file holds the rows. The id must be the same in the
  // first two parts.
  const std::pair<const char*, std::string> parts[] = {
      {"xl/workbook.xml", R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                          R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                          R"(<sheets><sheet name="ATE" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"},
  };
  const std::string path = (dir.path() / name).string();
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  for (const auto& [part, text] : parts) {
    // The last argument of zip_source_buffer, 1, hands the buffer to libzip, which releases it
    // with free(). It therefore has to be a malloc copy and not the string's own memory, and must
    // not be freed here.
    char* copy = static_cast<char*>(std::malloc(text.size()));
    std::memcpy(copy, text.data(), text.size());
    zip_file_add(zip, part, zip_source_buffer(zip, copy, text.size(), 1), ZIP_FL_OVERWRITE);
  }
  // libzip writes the archive at this point, so the file must not be read before it.
  zip_close(zip);
  return path;
}

// Settings whose references, ten levels of eight, would expand to terabytes.
std::string reference_bomb() {
  // k0 is 8 bytes long and each level is eight times the one before: k1 is 64 bytes, k2 is 512,
  // and k6, at 8^7 or 2 MiB, is the first value above the 1 MiB limit. k10 would be 8^11 bytes, or
  // 8 GiB, from a file of less than 1 KB.
  std::string text = "[s]\nk0 = xxxxxxxx\n";
  for (int level = 1; level <= 10; ++level) {
    text += "k" + std::to_string(level) + " = ";
    for (int i = 0; i < 8; ++i) text += "%(k" + std::to_string(level - 1) + ")s";
    text += "\n";
  }
  return text;
}

struct Case {
  const char* what;
  const char* program;
  std::vector<std::string> args;  // "@name" stands for the made file of that name
  int exit_code;
  const char* reason;  // part of the one line on standard error
  // Set for this one run of the program; most cases leave it empty.
  std::vector<std::pair<std::string, std::string>> environment = {};
};

TEST(HostileInput, EveryProgramAnswersInOneLine) {
  testsupport::TempDir dir;
  const std::string sample = KAV_SOURCE_DIR "/tests/fixtures/rf/kav200_selftest.log";
  const std::string limits = workbook(dir, "limits.xlsx", R"(<row><c t="inlineStr"><is><t>UPPER_X</t></is></c></row>)");
  // XFD is the last column a sheet can have, so the column is valid and the row number alone puts
  // the cell out of range.
  const std::string far = workbook(dir, "far.xlsx", R"(<row r="1"><c r="XFD9999999"><v>1</v></c></row>)");
  dir.write("bomb.conf", reference_bomb());
  dir.write("image.img", std::string(100, 'x'));
  std::filesystem::create_directory(dir.path() / "folder");
  // opened anyway, a FIFO waits for a writer for ever: the time limit ends it
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // Replaces the "@" of an argument with the temporary directory, which is not known when the
  // table is written down: "@fifo" becomes the path of fifo in it. Other arguments pass unchanged.
  auto made = [&](const std::string& arg) { return arg[0] == '@' ? (dir.path() / arg.substr(1)).string() : arg; };

  // Exit code 1 stands for input that cannot be used, 2 for an argument that is wrong in itself,
  // such as an unknown family, a sheet the workbook lacks or a rate that is no number.
  const Case cases[] = {
      {"rf-judge without a temporary directory",
       KAV_CLI_PATH,
       {"rf-judge", "--family", "KAV200", "--workbook", limits, sample},
       1,
       "TMPDIR",
       {{"TMPDIR", "/nonexistent/tmp"}}},
      {"rf-judge of an unknown family",
       KAV_CLI_PATH,
       {"rf-judge", "--family", "NOPE", "--workbook", limits, sample},
       2,
       "unknown chip family 'NOPE'"},
      {"a cell beyond the sheet's rows", KAV_CLI_PATH, {"xlsx", far}, 1, "bad cell reference XFD9999999"},
      {"settings whose references expand without end",
       KAV_CLI_PATH,
       {"settings", "@bomb.conf"},
       1,
       "references expand to more than 1 MiB"},
      {"settings that are a directory", KAV_CLI_PATH, {"settings", "@folder"}, 1, "is a directory"},
      {"settings that are a FIFO", KAV_CLI_PATH, {"settings", "@fifo"}, 1, "fifo: is a FIFO, not a regular file"},
      {"a workbook that is a FIFO", KAV_CLI_PATH, {"xlsx", "@fifo"}, 1, "fifo: cannot open workbook: is a FIFO"},
      {"an image that is a FIFO", KAV_CLI_PATH, {"image-info", "@fifo"}, 1, "fifo: is a FIFO, not a regular file"},
      {"a scenario that is a FIFO", KAV_MODSIM_PATH, {"--scenario", "@fifo"}, 1, "fifo: is a FIFO, not a regular file"},
      {"an image that is a device", KAV_CLI_PATH, {"image-info", "/dev/zero"}, 1, "is a device, not a regular file"},
      {"an image that is no image", KAV_CLI_PATH, {"image-info", "@image.img"}, 1, "image.img"},
      {"a sheet the workbook lacks", KAV_CLI_PATH, {"thresholds", limits, "--sheet", "Nope"}, 2, "Nope"},
      {"a rate that is no number", KAV_CLI_PATH, {"probe", "pipe://none", "--baud", "nan"}, 2, "--baud"},
      {"a scenario that is a device",
       KAV_MODSIM_PATH,
       {"--scenario", "/dev/zero"},
       1,
       "is a device, not a regular file"},
      {"a scenario that is a directory", KAV_MODSIM_PATH, {"--scenario", "@folder"}, 1, "is a directory"},
      {"an image of an unknown family",
       KAV_MKIMAGE_PATH,
       {"--family", "KAV9", "--entry", "0x40080000", "--segment", "0x40080000:fill:16", "-o", "@out.img"},
       2,
       "KAV9"},
  };
  for (const Case& c : cases) {
    // Adds the case's description to the messages of the checks below, which otherwise would not
    // tell which row failed.
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(made(arg));
    // The limits are, in order, address space, running time and the extra environment. A program
    // that hangs is stopped after 20 seconds and reported by timed_out.
    const auto result = testsupport::run_process(c.program, args, {kAddressSpace, 20s, c.environment, {}});
    EXPECT_FALSE(result.timed_out);
    // Checked apart from the exit code: a crash or an abort ends the program by a signal.
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // Exactly one newline rules out a silent failure as well as a usage text or a trace of several
    // lines.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
}

}  // namespace
