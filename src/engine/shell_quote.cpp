#include "engine/shell_quote.h"

#include <stdexcept>

#include "common/text_util.h"

namespace engine {

namespace {

// Characters neither shell treats specially anywhere in a word.
bool plain_character(char c, Shell shell) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // cmd.exe expands %NAME% even inside quotes
  if (c == '%') return shell == Shell::posix;
  return std::string_view("_-.,:/@+=").find(c) != std::string_view::npos;
}

bool plain_value(std::string_view value, Shell shell) {
  for (const char c : value) {
    if (!plain_character(c, shell)) return false;
  }
  return true;
}

// Where the next character of a command line lands.
enum class Quoting { none, single, dbl };

// /bin/sh: single quotes keep everything literal; a single quote in the value
// closes them, goes in escaped and opens them again.
std::string posix_quoted(std::string_view value) {
  return "'" + common::replace_all(value, "'", "'\\''") + "'";
}

std::string replace_posix(std::string_view command, std::string_view name, std::string_view value) {
  const bool plain = plain_value(value, Shell::posix);
  std::string out;
  Quoting quoting = Quoting::none;
  bool escaped = false;     // a backslash outside quotes makes this character literal
  bool lone_slash = false;  // inside double quotes the character before is a backslash that stays one
  for (std::size_t i = 0; i < command.size();) {
    if (command.compare(i, name.size(), name) == 0) {
      if (plain) {
        out += value;
      } else {
        // the backslash before the value would act on its quotes: outside
        // quotes it only kept a letter literal, so it goes; inside double
        // quotes it stood for itself, so it stays, escaped
        if (escaped) out.pop_back();
        if (lone_slash) out += '\\';
        if (quoting == Quoting::single) out += "'" + posix_quoted(value) + "'";
        if (quoting == Quoting::dbl) out += "\"" + posix_quoted(value) + "\"";
        if (quoting == Quoting::none) out += posix_quoted(value);
      }
      i += name.size();
      escaped = lone_slash = false;
      continue;
    }
    const char c = command[i++];
    out += c;
    lone_slash = false;
    if (escaped) {
      escaped = false;
      continue;
    }
    switch (quoting) {
      case Quoting::none:
        if (c == '\\') escaped = true;
        if (c == '\'') quoting = Quoting::single;
        if (c == '"') quoting = Quoting::dbl;
        break;
      case Quoting::single:
        if (c == '\'') quoting = Quoting::none;
        break;
      case Quoting::dbl:
        if (c == '"') {
          quoting = Quoting::none;
        } else if (c == '\\') {
          const bool pair =
              i < command.size() && std::string_view("$`\"\\\n").find(command[i]) != std::string_view::npos;
          if (pair) {
            out += command[i++];
          } else {
            lone_slash = true;
          }
        }
        break;
    }
  }
  return out;
}

// cmd.exe: inside double quotes only %, ! and the quote itself are special;
// a caret outside quotes makes the next character literal.
std::string replace_cmd(std::string_view command, std::string_view name, std::string_view value) {
  const bool plain = plain_value(value, Shell::cmd);
  if (!plain && command.find(name) != std::string_view::npos) {
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '%' || c == '!' || byte < 0x20 || byte == 0x7f) {
        throw std::invalid_argument("the plugin parameter value '" + std::string(value) +
                                    "' cannot be quoted for cmd.exe");
      }
    }
  }
  std::string out;
  bool quoted = false;
  bool escaped = false;
  for (std::size_t i = 0; i < command.size();) {
    if (command.compare(i, name.size(), name) == 0) {
      if (plain || quoted) {
        out += value;
      } else {
        if (escaped) out.pop_back();
        // backslashes before the closing quote would escape it for the program
        std::string inner(value);
        std::size_t trailing = 0;
        while (trailing < inner.size() && inner[inner.size() - 1 - trailing] == '\\') ++trailing;
        out += "\"" + inner + std::string(trailing, '\\') + "\"";
      }
      i += name.size();
      escaped = false;
      continue;
    }
    const char c = command[i++];
    out += c;
    if (escaped) {
      escaped = false;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '^' && !quoted) {
      escaped = true;
    }
  }
  return out;
}

}  // namespace

Shell plugin_shell() {
#ifdef _WIN32
  return Shell::cmd;
#else
  return Shell::posix;
#endif
}

std::string replace_quoted(std::string_view command, std::string_view name, std::string_view value, Shell shell) {
  if (name.empty()) return std::string(command);
  return shell == Shell::posix ? replace_posix(command, name, value) : replace_cmd(command, name, value);
}

}  // namespace engine
