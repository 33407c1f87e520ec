#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/ordered_map.h"

namespace common {

#ifdef _WIN32
inline constexpr std::string_view kPlatformLineEnd = "\r\n";
#else
inline constexpr std::string_view kPlatformLineEnd = "\n";
#endif

// One settings file in memory (dutConfig, .sys_settings.conf). Sections and
// keys keep file order; values stay raw and "%(key)s" references are resolved
// only when a value is read, so a file read and written back keeps its
// references and its DEFAULT section. Keys are lower case; section names are
// case-sensitive. Every error is a FileError naming the file and line.
class IniFile {
 public:
  static constexpr const char* kDefaultSection = "DEFAULT";

  explicit IniFile(std::string file_name = {}) : file_name_(std::move(file_name)) {}

  // Reads the dialect; the first fault found throws.
  static IniFile parse(std::string_view text, std::string file_name);
  // Reads a file from disk; a file that cannot be opened throws too.
  static IniFile load(const std::string& path);

  // The writer's form: "[name]", "key = value" lines, an empty line after
  // each section; DEFAULT first; comments are gone.
  std::string to_text(std::string_view line_end = kPlatformLineEnd) const;
  // Replaces the file whole, flushed to disk: a failed write leaves the old
  // file as it was and no temporary file. Through a symbolic link the file
  // it names is replaced; that file's permissions stay.
  void save(const std::string& path) const;

  const std::string& file_name() const { return file_name_; }

  // Section names in file order, DEFAULT not among them.
  std::vector<std::string> sections() const;
  bool has_section(const std::string& name) const;
  // Appends an empty section unless it is there already.
  void add_section(const std::string& name);

  // The section's own keys in file order, then the DEFAULT keys it lacks.
  std::vector<std::string> keys(const std::string& section) const;
  bool has_key(const std::string& section, const std::string& key) const;
  // The raw text of a key as the file holds it (no resolution).
  std::optional<std::string> raw(const std::string& section, const std::string& key) const;
  // The resolved value; throws when the section or key is missing or the
  // value's references cannot be resolved.
  std::string get(const std::string& section, const std::string& key) const;
  // Every key of the section with its resolved value.
  SettingsSection resolved_section(const std::string& section) const;
  // Stores a raw value; the key is lower-cased, a missing section is added. A
  // key or value the reader would refuse (a bad "%" reference, a key with
  // "=") throws FileError and changes nothing.
  void set(const std::string& section, const std::string& key, std::string raw_value);

 private:
  struct Entry {
    std::string raw;
    int line = 0;  // where the file had it; 0 for values set in memory
    bool operator==(const Entry& other) const { return raw == other.raw && line == other.line; }
  };
  using Entries = OrderedMap<Entry>;

  const Entries* section_entries(const std::string& section) const;
  const Entry* lookup(const std::string& section, const std::string& key) const;
  void resolve_into(std::string& out, std::string_view rest, const std::string& section, const std::string& key,
                    const Entry& origin, int depth) const;
  FileError value_error(const std::string& section, const std::string& key, const Entry& origin,
                        const std::string& reason) const;

  friend class IniParser;

  std::string file_name_;
  Entries defaults_;
  OrderedMap<Entries> sections_;
};

}  // namespace common
