/*
 * Checks how a test flow tree is loaded, changed and saved, with the exact text of the built-in
 * tree as the yardstick. A new TestFlowTree holds the built-in items; load_text lays a file over
 * them, save_text gives the text back, and both fill a dictionary from option name to state or
 * value. init_testflow does this with files on disk and falls back to the built-in tree when the
 * file is missing or broken. States are 0 for unchecked, 1 for partly checked and 2 for checked.
 */
#include "engine/testflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "support/print_capture.h"
#include "support/temp_dir.h"

namespace {

using engine::TestFlowDict;
using engine::TestFlowTree;
using engine::TestFlowValue;

// The file the built-in tree gives, line for line.
const char* const kBuiltInFile =
    "- level-index $$ childCount$$ checkable$$ editable$$ value -\n"
    "[0           $$ 3$$-1$$ 0$$ ]\n"
    "[0-0         $$ 3$$ 2$$ 0$$ RF_TEST]\n"
    "[0-0-0       $$ 0$$ 2$$ 0$$ TX]\n"
    "[0-0-1       $$ 0$$ 2$$ 0$$ RX]\n"
    "[0-0-2       $$ 0$$ 2$$ 0$$ ANALOG]\n"
    "[0-1         $$ 3$$ 0$$ 0$$ GENERAL_TEST]\n"
    "[0-1-0       $$ 2$$ 0$$ 0$$ USER_FW_CHECK]\n"
    "[0-1-0-0     $$ 3$$-1$$ 0$$ USER_FW_VER_TEST]\n"
    "[0-1-0-0-0   $$ 1$$-1$$ 0$$ USER_FW_VER_STR]\n"
    "[0-1-0-0-0-0 $$ 0$$-1$$ 1$$ ver_1.0.0]\n"
    "[0-1-0-0-1   $$ 1$$-1$$ 0$$ USER_FW_VER_TIMEOUT(s)]\n"
    "[0-1-0-0-1-0 $$ 0$$-1$$ 1$$ 3]\n"
    "[0-1-0-0-2   $$ 1$$-1$$ 0$$ USER_FW_VER_DELAY(s)]\n"
    "[0-1-0-0-2-0 $$ 0$$-1$$ 1$$ 0]\n"
    "[0-1-0-1     $$ 1$$-1$$ 0$$ USER_TEST_CMD<cmd,rsp,tmo>]\n"
    "[0-1-0-1-0   $$ 0$$-1$$ 1$$ <AT+GMR,\"1.0.b1.0\",5>;<AT+CWLAP,\"OK\",5>]\n"
    "[0-1-1       $$ 1$$ 0$$ 0$$ GPIO_TEST]\n"
    "[0-1-1-0     $$ 1$$-1$$ 0$$ GPIO_TEST_VAL]\n"
    "[0-1-1-0-0   $$ 0$$-1$$ 1$$ <GPIO10,GPIO11>]\n"
    "[0-1-2       $$ 1$$ 0$$ 0$$ FLASH_ID_CHECK]\n"
    "[0-1-2-0     $$ 1$$ 0$$ 0$$ FLASH_ID_VAL]\n"
    "[0-1-2-0-0   $$ 0$$-1$$ 1$$ <0x4015h>]\n"
    "[0-2         $$ 1$$ 0$$ 0$$ FUNCTION]\n"
    "[0-2-0       $$ 3$$ 0$$ 0$$ PLUGIN_ENABLE]\n"
    "[0-2-0-0     $$ 1$$ 0$$ 0$$ PLUGIN_PATHS]\n"
    "[0-2-0-0-0   $$ 0$$-1$$ 1$$ ./plugin1.exe;./plugin2.exe]\n"
    "[0-2-0-1     $$ 1$$ 0$$ 0$$ PLUGIN_PARAMS]\n"
    "[0-2-0-1-0   $$ 0$$-1$$ 1$$ {\"port\":\"COM4\"};\"--chip kav200l7\"]\n"
    "[0-2-0-2     $$ 1$$ 0$$ 0$$ PLUGIN_TARGETS]\n"
    "[0-2-0-2-0   $$ 0$$-1$$ 1$$ <\"verify ok\">;<\"PASS\">]\n";

// Changes the first match only, so the pattern must be long enough to name one line. EXPECT_NE
// does not stop the function: if the pattern is absent, replace throws std::out_of_range at npos,
// and no test goes on with an unchanged file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(TestFlow, BuiltInTreeGivesTheFileAndTheDictionary) {
  TestFlowTree tree;
  TestFlowDict dict;
  EXPECT_EQ(tree.save_text(dict), kBuiltInFile);
  // An option with an editable child maps to that child's text, whatever its own state:
  // FLASH_ID_VAL has state 0 in the file but gives "<0x4015h>". The others map to their state, and
  // -1, no check box, becomes 0, as for the root under its empty name. The nine value items get no
  // entry, which leaves 21 of the 30 items.
  const std::vector<std::pair<std::string, TestFlowValue>> expected = {
      {"", 0},
      {"RF_TEST", 2},
      {"TX", 2},
      {"RX", 2},
      {"ANALOG", 2},
      {"GENERAL_TEST", 0},
      {"USER_FW_CHECK", 0},
      {"USER_FW_VER_TEST", 0},
      {"USER_FW_VER_STR", std::string("ver_1.0.0")},
      {"USER_FW_VER_TIMEOUT(s)", std::string("3")},
      {"USER_FW_VER_DELAY(s)", std::string("0")},
      {"USER_TEST_CMD<cmd,rsp,tmo>", std::string("<AT+GMR,\"1.0.b1.0\",5>;<AT+CWLAP,\"OK\",5>")},
      {"GPIO_TEST", 0},
      {"GPIO_TEST_VAL", std::string("<GPIO10,GPIO11>")},
      {"FLASH_ID_CHECK", 0},
      {"FLASH_ID_VAL", std::string("<0x4015h>")},
      {"FUNCTION", 0},
      {"PLUGIN_ENABLE", 0},
      {"PLUGIN_PATHS", std::string("./plugin1.exe;./plugin2.exe")},
      {"PLUGIN_PARAMS", std::string("{\"port\":\"COM4\"};\"--chip kav200l7\"")},
      {"PLUGIN_TARGETS", std::string("<\"verify ok\">;<\"PASS\">")},
  };
  // Must be an ASSERT, since the loop indexes expected by the position in dict. The loop also
  // fixes the order of the dictionary, which is that of the lines in the file.
  ASSERT_EQ(dict.size(), expected.size());
  std::size_t i = 0;
  for (const auto& [name, value] : dict) {
    EXPECT_EQ(name, expected[i].first);
    EXPECT_EQ(value, expected[i].second) << name;
    ++i;
  }
}

TEST(TestFlow, FileOverlaysStatesAndValuesByPosition) {
  // The padding of the columns is free on reading: this line has a short index column, and the
  // GPIO_TEST line below has no blanks at all.
  std::string file = replaced(kBuiltInFile, "[0-0-0       $$ 0$$ 2$$ 0$$ TX]", "[0-0-0 $$ 0$$ 0$$ 0$$ TX]");
  file = replaced(file, "[0-1-1       $$ 1$$ 0$$ 0$$ GPIO_TEST]", "[0-1-1$$1$$2$$0$$GPIO_TEST]");
  // Blanks around a value, a doubled closing bracket and the carriage return of a CRLF line end
  // must not become part of the value.
  file = replaced(file, "<GPIO10,GPIO11>]", "  <GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>  ]]\r");
  // a line beyond the built-in tree adds a hidden item that every save keeps
  file += "[0-3         $$ 0$$ 2$$ 0$$ EXTRA_ITEM]\n";
  TestFlowTree tree;
  TestFlowDict dict;
  ASSERT_EQ(tree.load_text(file, dict), 0);
  EXPECT_EQ(dict.at("TX"), TestFlowValue(0));
  EXPECT_EQ(dict.at("GPIO_TEST"), TestFlowValue(2));
  EXPECT_EQ(dict.at("GPIO_TEST_VAL"), TestFlowValue(std::string("<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>")));
  EXPECT_EQ(dict.at("EXTRA_ITEM"), TestFlowValue(2));
  // The built-in root has children 0-0 to 0-2, so 0-3 is the next free position and is appended.
  // The ASSERT guards the index 3 on the next line.
  ASSERT_EQ(tree.root().children.size(), 4u);
  EXPECT_TRUE(tree.root().children[3]->hidden);
  TestFlowDict saved;
  const std::string text = tree.save_text(saved);
  // Saving restores the layout whatever the file looked like: the index is padded to 12 characters
  // again.
  EXPECT_NE(text.find("[0-0-0       $$ 0$$ 0$$ 0$$ TX]\n"), std::string::npos);
  EXPECT_NE(text.find("$$ <GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>]\n"), std::string::npos);
  EXPECT_NE(text.find("[0-3         $$ 0$$ 2$$ 0$$ EXTRA_ITEM]\n"), std::string::npos);
  // texts of options come from the built-in tree, not the file
  TestFlowTree renamed;
  TestFlowDict ignored;
  renamed.load_text(replaced(kBuiltInFile, "$$ 2$$ 0$$ RX]", "$$ 2$$ 0$$ RECEIVE]"), ignored);
  EXPECT_NE(renamed.find("RX"), nullptr);
}

TEST(TestFlow, BrokenFilesFallBackToTheBuiltInTree) {
  // Each case breaks one rule of an item line: five fields separated by $$, a number as the
  // checkable field, and a position that follows on from its siblings. A $$ inside a value makes a
  // sixth field.
  const struct {
    const char* what;
    std::string file;
    bool write_it;
    std::string left_over;  // what the broken file had already added
  } cases[] = {
      {"missing", "", false, ""},
      {"a short line", replaced(kBuiltInFile, "$$ 0$$ 2$$ 0$$ TX]", "$$ 0$$ 2$$ TX]"), true, ""},
      {"a value with $$ in it", replaced(kBuiltInFile, "$$ 1$$ ver_1.0.0]", "$$ 1$$ ver$$1]"), true, ""},
      {"a checkable field that is no number", replaced(kBuiltInFile, "$$ 2$$ 0$$ RX]", "$$ x$$ 0$$ RX]"), true, ""},
      {"a position gap", std::string(kBuiltInFile) + "[0-5         $$ 0$$ 2$$ 0$$ FAR]\n", true,
       "[0-3         $$ 0$$ 0$$ 0$$ FAR]\n"},  // and the root has a fourth child
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string flow = (dir.path() / "testFlow").string();
    if (c.write_it) dir.write("testFlow", c.file);
    TestFlowTree tree;
    TestFlowDict dict;
    // The same path is passed as third and last argument, so the checks below read the saved tree
    // from where the broken file was. In the missing case the call has to create that file.
    engine::init_testflow(tree, dict, flow, (dir.path() / "tmp_testFlow").string(), flow);
    // For the position gap, the item stays in the tree after the fallback: it is saved at the next
    // free position, 0-3 instead of 0-5, with state 0 instead of the 2 on its line, and the root's
    // child count goes from 3 to 4.
    const std::string expected = c.left_over.empty()
                                     ? kBuiltInFile
                                     : replaced(kBuiltInFile, "[0           $$ 3", "[0           $$ 4") + c.left_over;
    EXPECT_EQ(dir.read("testFlow"), expected) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp_testFlow")) << c.what;
    EXPECT_EQ(dict.at("RX"), TestFlowValue(2)) << c.what;
  }
  // a good file is loaded and written back as the tree then holds it
  testsupport::TempDir dir;
  const std::string flow = dir.write("testFlow", replaced(kBuiltInFile, "$$ 2$$ 0$$ RX]", "$$ 0$$ 0$$ RX]"));
  TestFlowTree tree;
  TestFlowDict dict;
  engine::init_testflow(tree, dict, flow, (dir.path() / "tmp").string(), flow);
  EXPECT_EQ(dict.at("RX"), TestFlowValue(0));
  EXPECT_NE(dir.read("testFlow").find("[0-0-1       $$ 0$$ 0$$ 0$$ RX]"), std::string::npos);
}

// One line whose level index goes `levels` below the root, along the first
// child of each item.
std::string deep_line(int levels) {
  // The number of dashes equals levels: deep_line(2) gives "[0-0-0$$ 0$$ 2$$ 0$$ DEEP]".
  std::string index = "0";
  for (int i = 0; i < levels; ++i) index += "-0";
  return "[" + index + "$$ 0$$ 2$$ 0$$ DEEP]\n";
}

// A file deeper than any test flow needs is a broken file, said with its
// line: the station neither recurses on it nor writes it back grown.
TEST(TestFlow, LevelsDeeperThanTheBoundAreABrokenFileNamedWithItsLine) {
  // Lines are counted from 1 with the header included. The built-in text has 31 lines, so a line
  // added after it is number 32; the last case has no header, so its only line is number 1.
  const struct {
    const char* what;
    std::string file;
    int line;
    int levels;
  } cases[] = {
      {"one past the bound", std::string(engine::kTestFlowHeader) + "\n" + deep_line(33), 2, 33},
      {"9,500 levels after the built-in lines", kBuiltInFile + deep_line(9500), 32, 9500},
      {"one line of 100,000 levels", deep_line(100000), 1, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string flow = dir.write("testFlow", c.file);
    TestFlowTree tree;
    TestFlowDict dict;
    // Has to exist before init_testflow runs, or the messages compared below would not be
    // captured.
    testsupport::PrintCapture printed;
    engine::init_testflow(tree, dict, flow, (dir.path() / "tmp_testFlow").string(), flow);
    EXPECT_EQ(printed.text(), flow + ":" + std::to_string(c.line) + ": level index nests " + std::to_string(c.levels) +
                                  " levels deep, more than the 32 a test flow may have\n"
                                  "Test Flow file was broken, load with default config\n");
    // Unlike an item after a position gap, a line that is too deep leaves nothing behind: the file
    // is exactly the built-in text, and no DEEP item is in the tree.
    EXPECT_EQ(dir.read("testFlow"), kBuiltInFile);
    EXPECT_EQ(tree.find("DEEP"), nullptr);
  }
}

TEST(TestFlow, LevelsUpToTheBoundLoadAndSaveBack) {
  testsupport::TempDir dir;
  // a new top-level item, then 31 levels of first children below it
  std::string index = "0-3";
  // "0-3" has one dash and the loop adds 31, which makes 32 levels, exactly the bound. There is no
  // gap, as 0-3 is the next free position and each "-0" is a first child.
  for (int i = 0; i < 31; ++i) index += "-0";
  const std::string line = "[" + index + "$$ 0$$ 2$$ 0$$ DEEP]\n";
  const std::string flow = dir.write("testFlow", kBuiltInFile + line);
  TestFlowTree tree;
  TestFlowDict dict;
  testsupport::PrintCapture printed;
  engine::init_testflow(tree, dict, flow, (dir.path() / "tmp_testFlow").string(), flow);
  EXPECT_EQ(printed.text(), "");
  EXPECT_EQ(dict.at("DEEP"), TestFlowValue(2));
  const std::string saved = dir.read("testFlow");
  // At 65 characters the index is wider than its 12-character column, so it is written without
  // padding. The single line in the file comes back as 32 lines, because the items between the
  // root and DEEP are created on loading.
  EXPECT_NE(saved.find("[" + index + "$$ 0$$ 2$$ 0$$ DEEP]\n"), std::string::npos);
  // every hidden item on the way is written, once each
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'),
            std::count(kBuiltInFile, kBuiltInFile + strlen(kBuiltInFile), '\n') + 32);
}

// The states after one operator change, as "name=state" for the items named.
std::string states(TestFlowTree& tree, std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) {
    // Each name must be in the tree, because find gives null for an unknown one and the result is
    // used unchecked. An item without a check box has no state and shows as "-".
    const auto* item = tree.find(name);
    out += std::string(out.empty() ? "" : " ") + name + "=" +
           (item->state ? std::to_string(*item->state) : std::string("-"));
  }
  return out;
}

TEST(TestFlow, CheckPropagation) {
  {
    TestFlowTree tree;
    // One of three children cleared leaves the group partly checked, so RF_TEST goes from 2 to 1.
    tree.set_state(*tree.find("TX"), 0);
    EXPECT_EQ(states(tree, {"RF_TEST", "TX", "RX"}), "RF_TEST=1 TX=0 RX=2");
  }
  {
    // a moved tree: its top-level items know their new root, so a change
    // stops there as in the tree it came from
    auto made = std::make_unique<TestFlowTree>();
    TestFlowTree tree(std::move(*made));
    // Destroys the source, so a parent pointer still aimed at its root would dangle when the
    // change below walks up. The tree is then moved a second time to cover move assignment as well
    // as construction.
    made.reset();
    TestFlowTree assigned;
    assigned = std::move(tree);
    EXPECT_EQ(assigned.find("RF_TEST")->parent, &assigned.root());
    assigned.set_state(*assigned.find("RF_TEST"), 0);
    EXPECT_EQ(states(assigned, {"RF_TEST", "TX", "RX", "ANALOG"}), "RF_TEST=0 TX=0 RX=0 ANALOG=0");
  }
  {
    TestFlowTree tree;
    tree.set_state(*tree.find("PLUGIN_ENABLE"), 2);
    // Checking PLUGIN_ENABLE reaches its three children, but FUNCTION above it stays 0.
    EXPECT_EQ(states(tree, {"FUNCTION", "PLUGIN_ENABLE", "PLUGIN_PATHS", "PLUGIN_PARAMS", "PLUGIN_TARGETS"}),
              "FUNCTION=0 PLUGIN_ENABLE=2 PLUGIN_PATHS=2 PLUGIN_PARAMS=2 PLUGIN_TARGETS=2");
    // Editing a value clears the check of the option that holds it, and the group is worked out
    // again: PLUGIN_PATHS drops to 0 while its two siblings stay 2, so PLUGIN_ENABLE becomes 1.
    tree.set_text(*tree.find("PLUGIN_PATHS")->children.front(), "./other.exe");
    EXPECT_EQ(states(tree, {"PLUGIN_ENABLE", "PLUGIN_PATHS", "PLUGIN_PARAMS"}),
              "PLUGIN_ENABLE=1 PLUGIN_PATHS=0 PLUGIN_PARAMS=2");
  }
  {
    TestFlowTree tree;
    tree.set_state(*tree.find("FLASH_ID_CHECK"), 2);
    EXPECT_EQ(states(tree, {"FLASH_ID_CHECK", "FLASH_ID_VAL"}), "FLASH_ID_CHECK=2 FLASH_ID_VAL=2");
    // Here the edited option is the only child, so its group drops to 0 and not to 1.
    tree.set_text(*tree.find("FLASH_ID_VAL")->children.front(), "<0x4016h>");
    EXPECT_EQ(states(tree, {"FLASH_ID_CHECK", "FLASH_ID_VAL"}), "FLASH_ID_CHECK=0 FLASH_ID_VAL=0");
  }
  {
    TestFlowTree tree;
    // Checks all three groups first, so that clearing GENERAL_TEST meets siblings that are still
    // at 2.
    for (const char* name : {"GENERAL_TEST", "USER_FW_CHECK", "GPIO_TEST", "FLASH_ID_CHECK"})
      tree.set_state(*tree.find(name), 2);
    tree.set_state(*tree.find("GENERAL_TEST"), 0);
    // the first child, which has no check box below it, recomputes the group
    // while its siblings are still checked; the group ends partially checked
    EXPECT_EQ(states(tree, {"GENERAL_TEST", "USER_FW_CHECK", "GPIO_TEST", "FLASH_ID_CHECK", "FLASH_ID_VAL",
                            "USER_FW_VER_TEST"}),
              "GENERAL_TEST=1 USER_FW_CHECK=0 GPIO_TEST=0 FLASH_ID_CHECK=0 FLASH_ID_VAL=0 USER_FW_VER_TEST=-");
  }
  // the dictionary follows the tree only when it is saved
  TestFlowTree tree;
  TestFlowDict dict;
  tree.save_text(dict);
  tree.set_state(*tree.find("TX"), 0);
  EXPECT_EQ(dict.at("TX"), TestFlowValue(2));
  // Saving into a dictionary that is already filled must replace the old entries, here TX from 2
  // to 0.
  tree.save_text(dict);
  EXPECT_EQ(dict.at("TX"), TestFlowValue(0));
  EXPECT_EQ(dict.at("RF_TEST"), TestFlowValue(1));
}

}  // namespace
