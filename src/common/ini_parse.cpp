// Reader of the settings-file dialect. It follows the classic INI reader:
// comments are whole lines, a setting splits at the first "=" or ":", a value
// continues on lines indented deeper than its key, blank lines inside a
// continued value stay and trailing ones go.
#include <set>

#include "common/ini_file.h"
#include "common/text_util.h"

namespace common {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::size_t indent_of(std::string_view line) {
  const auto first = line.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? 0 : first;
}

bool is_comment(std::string_view stripped) {
  return !stripped.empty() && (stripped.front() == '#' || stripped.front() == ';');
}

}  // namespace

// Reads a settings text line by line into an IniFile.
class IniParser {
 public:
  IniParser(IniFile& file) : file_(file) {}

  void run(std::string_view text) {
    int number = 0;
    for (std::string_view line : split_lines(text)) {
      ++number;
      read_line(line, number);
    }
    finish_value();
  }

 private:
  struct PendingValue {
    IniFile::Entries* entries = nullptr;
    std::string key;
    std::vector<std::string> lines;
  };

  void read_line(std::string_view line, int number) {
    const std::string text = strip(line);
    if (is_comment(text)) return;  // a comment keeps a continued value going
    if (text.empty()) {
      if (value_.entries) value_.lines.emplace_back();
      return;
    }
    const std::size_t indent = indent_of(line);
    if (value_.entries && indent > indent_level_) {
      value_.lines.push_back(text);
      return;
    }
    indent_level_ = indent;
    finish_value();
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
      open_section(text.substr(1, text.size() - 2), number);
    } else {
      read_setting(text, number);
    }
  }

  void open_section(const std::string& name, int number) {
    if (!seen_sections_.insert(name).second) fail(number, "section [" + name + "] occurs twice");
    section_name_ = name;
    section_ = name == IniFile::kDefaultSection ? &file_.defaults_ : &file_.sections_[name];
  }

  void read_setting(const std::string& text, int number) {
    const auto split = text.find_first_of("=:");
    if (split == std::string::npos) fail(number, "not a section, setting or comment: " + text);
    if (!section_) fail(number, "setting before the first section");
    const std::string key = to_lower(strip(std::string_view(text).substr(0, split)));
    if (key.empty()) fail(number, "setting without a key");
    if (section_->contains(key)) fail(number, "key '" + key + "' occurs twice in section [" + section_name_ + "]");
    section_->set(key, {std::string{}, number});
    value_ = {section_, key, {strip(std::string_view(text).substr(split + 1))}};
  }

  void finish_value() {
    if (!value_.entries) return;
    (*value_.entries)[value_.key].raw = rstrip(join(value_.lines, "\n"));
    value_ = {};
  }

  [[noreturn]] void fail(int number, const std::string& reason) const {
    throw FileError(file_.file_name_, number, reason);
  }

  IniFile& file_;
  std::set<std::string> seen_sections_;
  std::string section_name_;
  IniFile::Entries* section_ = nullptr;
  PendingValue value_;
  std::size_t indent_level_ = 0;
};

IniFile IniFile::parse(std::string_view text, std::string file_name) {
  // editors on Windows like to start a UTF-8 file with a byte-order mark
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  IniFile file(std::move(file_name));
  IniParser(file).run(text);
  return file;
}

}  // namespace common
