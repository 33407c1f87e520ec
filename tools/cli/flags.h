#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;

// A wrong command line: main prints it as one line and exits with kUsage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How an option's value is read and checked.
enum class ValueKind {
  flag,       // no value: present or not
  text,       // any text
  whole,      // a whole number within [min, max]
  decimal,    // a finite number within [min, max]
  family,     // one of chip::CHIP_FAMILIES in any case, upper-cased
  part,       // a part number of the part table, upper-cased
  on_off,     // "on" or "off"
  hex_word,   // a 32-bit hexadecimal word, "0x" optional
  hex_words,  // 32-bit hexadecimal words joined by commas
};

// One option a command accepts.
struct OptionSpec {
  std::string_view name;  // with its dashes, "--baud"
  ValueKind kind = ValueKind::text;
  bool required = false;
  double min = 0;  // the range of a whole or decimal value
  double max = 0;
};

// What a command accepts: its options and how many positional arguments.
struct Syntax {
  std::vector<OptionSpec> options;
  std::vector<std::string_view> positionals;  // their names, all required
  bool last_repeats = false;                  // the last may be given more than once
};

// A command line checked against a Syntax; options not given are absent.
class ParsedArgs {
 public:
  bool help = false;  // --help or -h was given: nothing else is checked
  std::vector<std::string> positional;

  bool has(std::string_view name) const { return texts_.count(std::string(name)) > 0; }
  bool flag(std::string_view name) const { return has(name); }
  // The value as given (a part or family upper-cased); empty when absent.
  std::string text(std::string_view name) const;
  std::optional<long long> whole(std::string_view name) const;
  std::optional<double> decimal(std::string_view name) const;
  std::optional<bool> on_off(std::string_view name) const;
  // A hex_word gives one word, hex_words each word in order.
  std::vector<std::uint32_t> words(std::string_view name) const;

 private:
  friend ParsedArgs parse_args(const Args& args, const Syntax& syntax);
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, double, std::less<>> numbers_;
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> words_;
};

// Options in any order, before, between or after the positional arguments.
// An unknown option, a missing, repeated or malformed value, a missing
// required option and a wrong count of positional arguments throw UsageError.
ParsedArgs parse_args(const Args& args, const Syntax& syntax);

// The chip families joined by blanks, for messages and help.
std::string family_list();

// The chip family of a part number in any letter case; UsageError for a part
// the part table lacks.
std::string family_of_part(const std::string& part);
// UsageError unless the part is one of the family's.
void require_part_of(const std::string& part, const std::string& family);

}  // namespace cli
