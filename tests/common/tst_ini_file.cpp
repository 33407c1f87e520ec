/*
 * Checks the INI dialect that IniFile reads and writes, from single lines to saving over an
 * existing file. Parsing keeps values raw and finds errors of syntax; references such as %(key)s
 * are resolved only when a value is asked for, first in its section and then in DEFAULT. Two
 * tables drive the reading tests, one of expected values and one of expected errors. The tests
 * after them cover changing, writing and saving, where what set accepts must read back unchanged.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using common::FileError;
using common::IniFile;

// One file text and the value that get must return for a section and key. The pointers refer to
// string literals, so a case can be copied freely.
struct ValueCase {
  const char* what;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;
};

// GoogleTest finds this overload by the argument's type and uses it to print a parameter, which
// otherwise would appear as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.what;
}

class IniValueTest : public testing::TestWithParam<ValueCase> {};

// Resolving happens in get, so a case fails here both when a line is split wrongly and when a
// reference is expanded wrongly.
TEST_P(IniValueTest, ReadsResolvedValue) {
  const ValueCase& c = GetParam();
  const IniFile file = IniFile::parse(c.text, "f.conf");
  EXPECT_EQ(file.get(c.section, c.key), c.expected) << c.what;
}

// For "nested references", c = %(b)s3 needs b = %(a)s2, which is 12, so c is 123. For "DEFAULT
// value resolved in the section", p comes from DEFAULT but its %(n)s finds n = s in [s], giving
// s.bin. In "ten levels of references" k0 to k9 make ten references, the deepest chain allowed.
// The tests are named by index because GoogleTest permits no blanks in a parameter name.
INSTANTIATE_TEST_SUITE_P(
    Dialect, IniValueTest,
    testing::Values(
        ValueCase{"equals sign", "[s]\nkey=value\n", "s", "key", "value"},
        ValueCase{"colon", "[s]\nkey: value\n", "s", "key", "value"},
        ValueCase{"splits at the first delimiter", "[s]\nurl = a:b=c\n", "s", "url", "a:b=c"},
        ValueCase{"colon before equals", "[s]\nk:v=w\n", "s", "k", "v=w"},
        ValueCase{"blanks around key and value", "[s]\n  key \t=   some value  \n", "s", "key", "some value"},
        ValueCase{"blank inside a key", "[s]\nmy key = v\n", "s", "my key", "v"},
        ValueCase{"empty value", "[s]\nkey =\n", "s", "key", ""},
        ValueCase{"semicolon after a value is value", "[s]\nkey = a ; b\n", "s", "key", "a ; b"},
        ValueCase{"hash after a value is value", "[s]\nkey = a # b\n", "s", "key", "a # b"},
        ValueCase{"keys are case-insensitive", "[s]\nPORT1 = COM5\n", "s", "Port1", "COM5"},
        ValueCase{"comments and blank lines", "# c\n; c\n\n[s]\n  # indented\n;x=1\nk = v\n", "s", "k", "v"},
        ValueCase{"CR LF line ends", "[s]\r\nk = v\r\nj = w\r\n", "s", "j", "w"},
        ValueCase{"section name keeps its blanks", "[ my sec ]\nk = v\n", " my sec ", "k", "v"},
        ValueCase{"name between first [ and last ]", "  [a]b] \nk = v\n", "a]b", "k", "v"},
        ValueCase{"section names are case-sensitive", "[s]\nk = 1\n[S]\nk = 2\n", "S", "k", "2"},
        ValueCase{"continuation", "[s]\nk = one\n  two\n\tthree\nj = x\n", "s", "k", "one\ntwo\nthree"},
        ValueCase{"continuation of an empty value", "[s]\nk =\n  a\n  b\n", "s", "k", "\na\nb"},
        ValueCase{"blank lines inside a value stay", "[s]\nk = a\n\n\n  b\n", "s", "k", "a\n\n\nb"},
        ValueCase{"trailing blank lines go", "[s]\nk = a\n  b\n\n\n[t]\n", "s", "k", "a\nb"},
        ValueCase{"comment inside a value is skipped", "[s]\nk = a\n  # not value\n  b\n", "s", "k", "a\nb"},
        ValueCase{"same indent is a new setting", "[s]\n  k = a\n  j = b\n", "s", "k", "a"},
        ValueCase{"indented key then deeper line", "[s]\n  k = a\n    b\n", "s", "k", "a\nb"},
        ValueCase{"DEFAULT key in a section", "[DEFAULT]\nbase = x\n[s]\nk = 1\n", "s", "base", "x"},
        ValueCase{"section key beats DEFAULT", "[DEFAULT]\nk = d\n[s]\nk = s\n", "s", "k", "s"},
        ValueCase{"reference to the same section", "[s]\ndir = logs\npath = %(dir)s/a.txt\n", "s", "path",
                  "logs/a.txt"},
        ValueCase{"reference to DEFAULT", "[DEFAULT]\nroot = /r\n[s]\np = %(root)s/x\n", "s", "p", "/r/x"},
        ValueCase{"reference names are case-insensitive", "[s]\nBase = b\np = %(BASE)s!\n", "s", "p", "b!"},
        ValueCase{"DEFAULT value resolved in the section", "[DEFAULT]\np = %(n)s.bin\nn = d\n[s]\nn = s\n", "s", "p",
                  "s.bin"},
        ValueCase{"nested references", "[s]\na = 1\nb = %(a)s2\nc = %(b)s3\n", "s", "c", "123"},
        ValueCase{"double percent", "[s]\nk = 100%%\n", "s", "k", "100%"},
        ValueCase{"double percent inside a referenced value", "[s]\na = 5%%\nb = %(a)s!\n", "s", "b", "5%!"},
        ValueCase{"ten levels of references",
                  "[s]\nk0 = %(k1)s\nk1 = %(k2)s\nk2 = %(k3)s\nk3 = %(k4)s\n"
                  "k4 = %(k5)s\nk5 = %(k6)s\nk6 = %(k7)s\nk7 = %(k8)s\nk8 = %(k9)s\nk9 = %(k10)s\nk10 = end\n",
                  "s", "k0", "end"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return "case" + std::to_string(info.index); });

// A file text with one fault, the line the error must name, counted from 1, and words its reason
// must contain.
struct ErrorCase {
  const char* what;
  const char* text;
  int line;
  const char* reason;  // a part of the reason
};

// Lets GoogleTest name a failing case by its description, as for ValueCase.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.what;
}

class IniErrorTest : public testing::TestWithParam<ErrorCase> {};

// Reading a file and every value in it: the first fault, with its line.
TEST_P(IniErrorTest, NamesFileAndLine) {
  const ErrorCase& c = GetParam();
  try {
    const IniFile file = IniFile::parse(c.text, "cfg/dutConfig");
    // Parsing does not look into references, so each section is resolved as well to bring out the
    // faults in values. A fault in a DEFAULT value shows only through a section that inherits it,
    // which is why that case has an empty [s].
    for (const auto& section : file.sections()) file.resolved_section(section);
    FAIL() << c.what << ": no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.file(), "cfg/dutConfig") << c.what;
    EXPECT_EQ(error.line(), c.line) << c.what;
    EXPECT_NE(error.reason().find(c.reason), std::string::npos) << c.what << ": " << error.what();
    // rfind with start 0 can match only at the beginning, so this checks that the message opens
    // with file and line.
    EXPECT_EQ(std::string(error.what()).rfind("cfg/dutConfig:" + std::to_string(c.line) + ": ", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, IniErrorTest,
    testing::Values(
        ErrorCase{"setting before a section", "# top\nk = v\n[s]\n", 2, "before the first section"},
        ErrorCase{"line without a delimiter", "[s]\nk = v\njunk line\n", 3, "not a section, setting or comment"},
        ErrorCase{"empty brackets", "[s]\n[]\n", 2, "not a section"},
        ErrorCase{"text after the bracket", "[s] extra\n", 1, "not a section"},
        ErrorCase{"setting without a key", "[s]\n = v\n", 2, "without a key"},
        ErrorCase{"duplicate section", "[a]\nk = 1\n[b]\n[a]\n", 4, "section [a] occurs twice"},
        ErrorCase{"duplicate DEFAULT", "[DEFAULT]\n[s]\n[DEFAULT]\n", 3, "section [DEFAULT] occurs twice"},
        ErrorCase{"duplicate key ignoring case", "[DUT1]\nport1 = a\n\nPORT1 = b\n", 4, "'port1' occurs twice"},
        ErrorCase{"lone percent", "[s]\nk = v\nrate = 50%\n", 3, "'%' must be followed"},
        ErrorCase{"percent before another letter", "[s]\nk = %d\n", 2, "'%' must be followed"},
        ErrorCase{"reference without s", "[s]\nk = %(a)\na = 1\n", 2, "bad reference"},
        ErrorCase{"empty reference", "[s]\nk = %()s\n", 2, "bad reference"},
        ErrorCase{"missing key", "[s]\n\nk = %(nope)s\n", 3, "missing key 'nope'"},
        ErrorCase{"missing key in a DEFAULT value", "[DEFAULT]\np = %(n)s\n[s]\n", 2, "missing key 'n'"},
        ErrorCase{"self reference", "[s]\nk = %(k)s\n", 2, "deeper than 10 levels"},
        ErrorCase{"eleven levels",
                  "[s]\nk0 = %(k1)s\nk1 = %(k2)s\nk2 = %(k3)s\nk3 = %(k4)s\nk4 = %(k5)s\n"
                  "k5 = %(k6)s\nk6 = %(k7)s\nk7 = %(k8)s\nk8 = %(k9)s\nk9 = %(k10)s\nk10 = %(k11)s\nk11 = end\n",
                  2, "deeper than 10 levels"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return "case" + std::to_string(info.index); });

TEST(IniFile, DefaultIsNoSectionButLendsItsKeys) {
  // D in [a] is the same key as d in DEFAULT, so it is listed once and its value 3 wins. [b] is
  // empty and still has d = 1.
  const IniFile file = IniFile::parse("[DEFAULT]\nd = 1\n[a]\nx = 2\nD = 3\n[b]\n", "f");
  EXPECT_EQ(file.sections(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(file.has_section("DEFAULT"));
  EXPECT_EQ(file.keys("a"), (std::vector<std::string>{"x", "d"}));
  EXPECT_EQ(file.keys("b"), (std::vector<std::string>{"d"}));
  EXPECT_EQ(file.get("a", "d"), "3");
  EXPECT_EQ(file.resolved_section("b").at("d"), "1");
}

TEST(IniFile, MissingSectionOrKeyIsAnError) {
  const IniFile file = IniFile::parse("[a]\nx = 1\n", "f");
  EXPECT_THROW(file.get("b", "x"), FileError);
  EXPECT_THROW(file.get("a", "y"), FileError);
  // raw answers a missing key with an empty result where get throws, so it can be used to ask
  // whether a key is there.
  EXPECT_FALSE(file.raw("a", "y"));
}

// Read, change and write back: references and DEFAULT stay raw, comments
// go, keys come out lower-case, continued values as lines joined by LF TAB.
TEST(IniFile, RoundTripKeepsReferences) {
  const char* text =
      "# station settings\n"
      "[common_conf]\n"
      "Auto_Start: 1\n"
      "; a comment\n"
      "FAC_SID = f1\n"
      "[DEFAULT]\n"
      "root = ./ram\n"
      "[KAV200]\n"
      "RAM_40M = %(root)s/kav200_40m.bin\n"
      "NOTE = first\n"
      "   second\n"
      "level = 90%%\n"
      "empty =\n";
  IniFile file = IniFile::parse(text, "f");
  // DUT1 does not exist yet, so set creates it after the other sections. auto_start exists and is
  // changed in its place.
  file.set("DUT1", "PORT1", "COM5");
  file.set("common_conf", "auto_start", "0");

  // DEFAULT is written first although it stood second in the text. The other sections keep their
  // order.
  const std::string written = file.to_text("\n");
  EXPECT_EQ(written,
            "[DEFAULT]\n"
            "root = ./ram\n"
            "\n"
            "[common_conf]\n"
            "auto_start = 0\n"
            "fac_sid = f1\n"
            "\n"
            "[KAV200]\n"
            "ram_40m = %(root)s/kav200_40m.bin\n"
            "note = first\n\tsecond\n"
            "level = 90%%\n"
            "empty = \n"
            "\n"
            "[DUT1]\n"
            "port1 = COM5\n"
            "\n");

  const IniFile again = IniFile::parse(written, "f");
  EXPECT_EQ(again.get("KAV200", "ram_40m"), "./ram/kav200_40m.bin");
  EXPECT_EQ(again.get("KAV200", "note"), "first\nsecond");
  EXPECT_EQ(again.get("KAV200", "level"), "90%");
  // Writing what was just read gives the same text again, so repeated load and save does not
  // change a file any further.
  EXPECT_EQ(again.to_text("\n"), written);
}

TEST(IniFile, WritesPlatformLineEnds) {
  IniFile file("f");
  // The LF inside the value becomes a line end and a TAB. Without the TAB the reader would take b
  // for a new line of its own, not a continuation.
  file.set("s", "k", "a\nb");
  EXPECT_EQ(file.to_text("\r\n"), "[s]\r\nk = a\r\n\tb\r\n\r\n");
}

TEST(IniFile, SaveReplacesTheFileAndLoadReadsIt) {
  testsupport::TempDir dir;
  const std::string path = dir.write("dutConfig", "[old]\nk = 1\n");
  IniFile file = IniFile::load(path);
  file.set("chip_conf", "CHIP_TYPE", "KAV200-L7A");
  file.save(path);
  // The file must hold exactly what to_text() gives, with nothing left of [old] beyond what the
  // object itself still contains.
  EXPECT_EQ(dir.read("dutConfig"), file.to_text());
  EXPECT_EQ(IniFile::load(path).get("chip_conf", "chip_type"), "KAV200-L7A");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(IniFile, SaveKeepsLinksAndPermissionsAndLeavesNoTemporary) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const std::string real = dir.write("real.conf", "[s]\nk = 1\n");
  // This is mode 0640. A new file under the usual umask of 022 would get 0644, so a save that
  // forgets to carry the mode over is noticed.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directory(dir.path() / "config");
  const fs::path link = dir.path() / "config" / "dutConfig";
  // A relative target counts from the directory of the link, here config, and not from the working
  // directory, so save has to resolve it that way.
  fs::create_symlink("../real.conf", link);
  IniFile file = IniFile::load(link.string());
  file.set("s", "k", "2");
  file.save(link.string());
  // Renaming a new file onto the link's own path would replace the link and leave real.conf with
  // the old value. These checks tell the two apart.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(IniFile::load(real).get("s", "k"), "2");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // a directory where the file should be: the rename fails, nothing is left
  fs::create_directory(dir.path() / "taken");
  EXPECT_THROW(file.save((dir.path() / "taken").string()), FileError);
  EXPECT_FALSE(fs::exists(dir.path() / "taken.tmp"));
}

TEST(IniFile, SetRefusesWhatTheReaderWouldRefuse) {
  IniFile file = IniFile::parse("[DEFAULT]\nroot = ./ram\n[s]\nk = 1\n", "f");
  const std::pair<const char*, const char*> refused_values[] = {
      {"50%", "'%' must be followed by '%' or '('"},
      {"%(nope)s", "reference to missing key 'nope'"},
      {"%(root)", "bad reference"},
      {"%(k)s", "references nest deeper than 10 levels"},  // itself
  };
  // Each value is well formed as a line and would fail only when resolved. set therefore has to
  // try it out before it stores it.
  for (const auto& [value, reason] : refused_values) {
    try {
      file.set("s", "k", value);
      ADD_FAILURE() << value << ": accepted";
    } catch (const FileError& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
    // A refused value leaves the old one in force. Reading it raw shows the stored text itself,
    // without resolving.
    EXPECT_EQ(file.raw("s", "k"), "1") << value;
  }
  // A refused value must not leave its new, empty section behind either.
  EXPECT_THROW(file.set("new", "k", "%"), FileError);
  EXPECT_FALSE(file.has_section("new"));
  // Written to a file, these keys would not come back as they were: "a=b = v" splits at the first
  // "=" into key a, "#k" becomes a comment, and the blank before " k" is lost or makes the line a
  // continuation.
  for (const char* key : {"a=b", "a:b", "", "#k", "[k", " k"}) {
    EXPECT_THROW(file.set("s", key, "v"), FileError) << key;
  }
  // Both forms of '%' that are allowed, kept raw by to_text: after reading back, root gives ./ram
  // and %% gives one percent sign.
  file.set("s", "k", "%(root)s/50%%");
  EXPECT_EQ(IniFile::parse(file.to_text(), "f").get("s", "k"), "./ram/50%");
}

TEST(IniFile, ReferencesExpandToOneMebibyteAtMost) {
  // each level doubles: ten levels of 64 KiB would be 64 MiB
  std::string text = "[s]\nk0 = " + std::string(1 << 16, 'x') + "\n";
  // k0 has 2^16 bytes and each key doubles the one before, so k4 has 2^20 bytes, exactly the 1 MiB
  // allowed, and k5 would be the first beyond it.
  for (int i = 1; i <= 9; ++i) {
    text += "k" + std::to_string(i) + " = %(k" + std::to_string(i - 1) + ")s%(k" + std::to_string(i - 1) + ")s\n";
  }
  const IniFile file = IniFile::parse(text, "f");
  EXPECT_EQ(file.get("s", "k4").size(), 1u << 20);
  try {
    file.get("s", "k9");
    FAIL() << "expanded";
  } catch (const FileError& error) {
    EXPECT_EQ(error.line(), 11);
    EXPECT_NE(std::string(error.what()).find("references expand to more than 1 MiB"), std::string::npos);
  }
}

TEST(IniFile, SkipsAByteOrderMark) {
  // The three bytes in front are the UTF-8 byte order mark. If they were kept, the first line
  // would not begin with "[" and would not count as a section.
  const IniFile file = IniFile::parse("\xEF\xBB\xBF[common_conf]\nfac_sid = 7\n", "f");
  EXPECT_EQ(file.sections(), std::vector<std::string>{"common_conf"});
  EXPECT_EQ(file.get("common_conf", "fac_sid"), "7");
}

TEST(IniFile, LoadOfAMissingFileNamesIt) {
  try {
    // load throws for a missing file, unlike init_settings, which gives empty settings. The error
    // must carry the path, as there is no line to name.
    IniFile::load("/nonexistent/dutConfig");
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.file(), "/nonexistent/dutConfig");
    EXPECT_NE(std::string(error.what()).find("cannot open"), std::string::npos);
  }
}

}  // namespace
