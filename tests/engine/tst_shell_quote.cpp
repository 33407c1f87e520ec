/*
 * Checks the exact text replace_quoted gives when a value takes the place of a word in a command
 * line, for sh and for cmd. The value must stay one argument, whatever quotes stand around the
 * placeholder.
 */
#include "engine/shell_quote.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using engine::replace_quoted;
using engine::Shell;

// The /bin/sh form is run for real by the plug-in tests; these pin the texts.
TEST(ShellQuote, CommandLinesForBothShells) {
  const struct {
    Shell shell;
    std::string command;
    std::string value;
    std::string expected;
  } cases[] = {
      {Shell::posix, "--port autoport", "COM7", "--port COM7"},
      {Shell::posix, "autoport", "", ""},
      {Shell::posix, "autoport", "a b", "'a b'"},
      {Shell::posix, "autoport", "it's", "'it'\\''s'"},
      {Shell::posix, "\"autoport\"", "$(x)", "\"\"'$(x)'\"\""},
      {Shell::posix, "'autoport'", "`x`", "'''`x`'''"},
      {Shell::posix, "\\autoport", "$x", "'$x'"},
      {Shell::posix, "\"\\autoport\"", "$x", "\"\\\\\"'$x'\"\""},
      {Shell::posix, "\"\\\\autoport\"", "$x", "\"\\\\\"'$x'\"\""},
      {Shell::posix, "autoport autoport", "a;b", "'a;b' 'a;b'"},
      {Shell::cmd, "--port autoport", "COM7", "--port COM7"},
      {Shell::cmd, "autoport", "a b&c", "\"a b&c\""},
      {Shell::cmd, "\"autoport\"", "a b&c", "\"a b&c\""},
      {Shell::cmd, "^autoport", "a|b", "\"a|b\""},
      {Shell::cmd, "autoport", "C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {Shell::cmd, "x", "100%", "x"},
  };
  // Inside sh quotes the open quote is closed, the value added in single quotes and the quote
  // opened again. For cmd a trailing backslash is doubled, so it cannot escape the closing quote.
  for (const auto& c : cases) {
    EXPECT_EQ(replace_quoted(c.command, "autoport", c.value, c.shell), c.expected) << c.command << " / " << c.value;
  }
  // These values are refused for cmd, though "100%" passes above where the placeholder is absent.
  for (const std::string value : {"100%", "a\"b", "!x!", "a\nb"}) {
    EXPECT_THROW(replace_quoted("autoport", "autoport", value, Shell::cmd), std::invalid_argument) << value;
  }
}

}  // namespace
