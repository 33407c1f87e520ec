/*
 * Turns a sub-command's arguments into checked, typed values by the rules of its Syntax.
 * parse_args walks the arguments once and hands each option's value to store, which throws
 * UsageError on a bad one and otherwise files it. Each accepted option, flags included, gets an
 * entry in the text map; numbers and hexadecimal words are also kept parsed in maps of their own,
 * which the ParsedArgs getters read by name. Required options and the positional count are checked
 * last.
 */
#include "flags.h"

#include <algorithm>
#include <cmath>

#include "chip/args_define.h"
#include "common/numbers.h"
#include "common/text_util.h"

namespace cli {

namespace {

// Whole limits print without decimals, so 4.0 reads "4"; the 1e15 bound keeps the cast to long
// long within range.
std::string number_text(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  return common::fixed_text(value, 3);
}

std::string range_text(const OptionSpec& option) {
  return "from " + number_text(option.min) + " to " + number_text(option.max);
}

// A value wider than 32 bits, such as 100000000 in hexadecimal, gives nullopt, since the cast
// would silently drop its upper bits.
std::optional<std::uint32_t> hex_word(std::string_view text) {
  const auto value = common::parse_hex(text);
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Checks and stores one option's value.
void store(const OptionSpec& option, const std::string& value, std::map<std::string, std::string, std::less<>>& texts,
           std::map<std::string, double, std::less<>>& numbers,
           std::map<std::string, std::vector<std::uint32_t>, std::less<>>& words) {
  const std::string name(option.name);
  const std::string quoted = "'" + value + "'";
  std::string kept = value;
  switch (option.kind) {
    case ValueKind::flag:
    case ValueKind::text:
      break;
    case ValueKind::whole: {
      const auto number = common::parse_whole(value);
      if (!number || *number < option.min || *number > option.max) {
        throw UsageError(name + " takes a whole number " + range_text(option) + ", not " + quoted);
      }
      numbers[name] = static_cast<double>(*number);
      break;
    }
    case ValueKind::decimal: {
      const auto number = common::parse_decimal(value);
      // NaN compares false with both limits, so without the isfinite test it would pass the range
      // check.
      if (!number || !std::isfinite(*number) || *number < option.min || *number > option.max) {
        throw UsageError(name + " takes a number " + range_text(option) + ", not " + quoted);
      }
      numbers[name] = *number;
      break;
    }
    case ValueKind::family:
      // Matched and kept in upper case, so the family may be typed in either case; the message
      // quotes it as typed.
      kept = common::to_upper(value);
      if (std::find(chip::CHIP_FAMILIES.begin(), chip::CHIP_FAMILIES.end(), kept) == chip::CHIP_FAMILIES.end()) {
        throw UsageError("unknown chip family " + quoted + "; one of " + family_list());
      }
      break;
    case ValueKind::part:
      // Called only for its throw on a part that is not in the table; the family it returns is
      // dropped.
      family_of_part(value);
      kept = common::to_upper(value);
      break;
    case ValueKind::on_off:
      if (value != "on" && value != "off") throw UsageError(name + " takes on or off, not " + quoted);
      break;
    case ValueKind::hex_word:
    case ValueKind::hex_words: {
      std::vector<std::uint32_t>& list = words[name];
      // Only hex_words splits at commas: "1F,2A" gives two words, while hex_word hands the whole
      // value to the parser as one piece.
      const auto pieces =
          option.kind == ValueKind::hex_words ? common::split(value, ',') : std::vector<std::string>{value};
      for (const std::string& piece : pieces) {
        const auto word = hex_word(piece);
        if (!word) throw UsageError(name + ": '" + piece + "' is not a 32-bit hexadecimal word");
        list.push_back(*word);
      }
      break;
    }
  }
  texts[name] = kept;
}

}  // namespace

// Empty both for an option not given and for a flag, which is stored with empty text.
std::string ParsedArgs::text(std::string_view name) const {
  const auto it = texts_.find(name);
  return it == texts_.end() ? std::string() : it->second;
}

std::optional<long long> ParsedArgs::whole(std::string_view name) const {
  const auto it = numbers_.find(name);
  if (it == numbers_.end()) return std::nullopt;
  return static_cast<long long>(it->second);
}

std::optional<double> ParsedArgs::decimal(std::string_view name) const {
  const auto it = numbers_.find(name);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> ParsedArgs::on_off(std::string_view name) const {
  if (!has(name)) return std::nullopt;
  return text(name) == "on";
}

std::vector<std::uint32_t> ParsedArgs::words(std::string_view name) const {
  const auto it = words_.find(name);
  return it == words_.end() ? std::vector<std::uint32_t>() : it->second;
}

ParsedArgs parse_args(const Args& args, const Syntax& syntax) {
  ParsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends the parse at once, so absent required options or positionals raise no error; a bad
    // argument before it still does.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    // a lone "-" is a name like any other (standard input, for instance)
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    const auto option = std::find_if(syntax.options.begin(), syntax.options.end(),
                                     [&](const OptionSpec& spec) { return spec.name == arg; });
    if (option == syntax.options.end()) throw UsageError("unknown option " + arg);
    if (parsed.has(arg)) throw UsageError(arg + " given twice");
    if (option->kind == ValueKind::flag) {
      parsed.texts_[arg] = "";
      continue;
    }
    if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
    // The next argument is taken as the value even if it begins with '-', so a negative number can
    // be given, and --help in that place is no request for help.
    store(*option, args[++i], parsed.texts_, parsed.numbers_, parsed.words_);
  }
  for (const OptionSpec& option : syntax.options) {
    if (option.required && !parsed.has(option.name)) throw UsageError(std::string(option.name) + " is required");
  }
  // With two positionals in the syntax and one given, index 1 names the first one still needed.
  if (parsed.positional.size() < syntax.positionals.size()) {
    throw UsageError(std::string(syntax.positionals[parsed.positional.size()]) + " is missing");
  }
  if (parsed.positional.size() > syntax.positionals.size() && !syntax.last_repeats) {
    throw UsageError("unexpected argument '" + parsed.positional[syntax.positionals.size()] + "'");
  }
  return parsed;
}

std::string family_list() {
  return common::join(std::vector<std::string>(chip::CHIP_FAMILIES.begin(), chip::CHIP_FAMILIES.end()), " ");
}

std::string family_of_part(const std::string& part) {
  const auto family = chip::chip_family_of(part);
  if (!family) throw UsageError("part number '" + part + "' is not in the part table");
  return *family;
}

void require_part_of(const std::string& part, const std::string& family) {
  const std::string part_family = family_of_part(part);
  if (part_family != family) throw UsageError("part " + part + " is of family " + part_family + ", not " + family);
}

}  // namespace cli
