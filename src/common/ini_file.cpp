/*
 * Keeps a settings file as a DEFAULT section and ordered named sections, and reads, changes and
 * saves it. Lookups try the section first and DEFAULT second; get then expands the raw text
 * through resolve_into, which calls itself for nested references. set runs the same expansion on a
 * new value and undoes the change if it fails. save writes a temporary file and renames it over
 * the target, so the old file stays in place until the new one is complete.
 */
#include "common/ini_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "common/file_util.h"
#include "common/input_file.h"
#include "common/text_util.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace common {

namespace {

// Deeper chains of references are taken for a loop.
constexpr int kMaxReferenceDepth = 10;
// No setting is longer; a few nested references could otherwise expand to
// gigabytes.
constexpr std::size_t kMaxResolvedValue = 1u << 20;
// More links in a row are taken for a loop, as the system does.
constexpr int kMaxLinks = 40;

// The file a path names at the end of its symbolic links, so that saving
// replaces that file and the links stay.
std::filesystem::path link_target(std::filesystem::path path) {
  std::error_code error;
  for (int hops = 0; hops < kMaxLinks && std::filesystem::is_symlink(path, error); ++hops) {
    const std::filesystem::path link = std::filesystem::read_symlink(path, error);
    if (error) break;
    // A relative link counts from the folder that holds it: /a/conf pointing to b/real gives
    // /a/b/real.
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

// Writes the file and flushes it to the disk, so that a rename after it
// never makes an empty file current after a power cut.
bool write_durably(const std::string& path, const std::string& text) {
  // Stays -1 when the open fails, which tells the handler that there is nothing to close.
  int fd = -1;
  try {
    fd = open_output_file(path);
    write_all(fd, path, text.data(), text.size());
  } catch (const FileError&) {
    if (fd >= 0) close_output_file(fd);
    return false;
  }
#ifdef _WIN32
  const bool synced = _commit(fd) == 0;
#else
  const bool synced = fsync(fd) == 0;
#endif
  // The close comes first in the condition, so the descriptor is released even when the sync
  // failed.
  return close_output_file(fd) && synced;
}

}  // namespace

FileError::FileError(std::string file, int line, std::string reason)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string{}) + ": " + reason),
      file_(std::move(file)),
      line_(line),
      reason_(std::move(reason)) {}

IniFile IniFile::load(const std::string& path) {
  return parse(read_file(path, kMaxSettingsFile), path);
}

std::string IniFile::to_text(std::string_view line_end) const {
  const std::string continued = std::string(line_end) + "\t";
  std::string out;
  auto write_section = [&](const std::string& name, const Entries& entries) {
    out.append("[").append(name).append("]").append(line_end);
    for (const auto& [key, entry] : entries) {
      // A line break inside a value is written as a line end and a tab, so the rest of the value
      // is indented and does not start a line like a key.
      out.append(key).append(" = ").append(replace_all(entry.raw, "\n", continued)).append(line_end);
    }
    out.append(line_end);
  };
  if (!defaults_.empty()) write_section(kDefaultSection, defaults_);
  for (const auto& [name, entries] : sections_) write_section(name, entries);
  return out;
}

void IniFile::save(const std::string& path) const {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target = link_target(path);
  // Beside the target, so both are in one folder and the rename does not have to cross file
  // systems.
  const fs::path temporary = target.string() + ".tmp";
  // whatever fails, no half-written temporary file stays behind
  auto fail = [&](const std::string& reason) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw FileError(path, 0, reason);
  };
  if (!write_durably(temporary.string(), to_text())) fail(std::string("cannot write: ") + std::strerror(errno));
  const fs::file_status old = fs::status(target, error);
  if (!error && fs::exists(old)) {
    // The rename brings the temporary file's own permissions along, so those of the old file are
    // copied to it first.
    fs::permissions(temporary, old.permissions(), fs::perm_options::replace, error);
    if (error) fail("cannot keep the permissions: " + error.message());
  }
  fs::rename(temporary, target, error);
  if (error) fail("cannot replace: " + error.message());
}

std::vector<std::string> IniFile::sections() const {
  return sections_.keys();
}

bool IniFile::has_section(const std::string& name) const {
  return sections_.contains(name);
}

void IniFile::add_section(const std::string& name) {
  if (name != kDefaultSection) sections_[name];
}

const IniFile::Entries* IniFile::section_entries(const std::string& section) const {
  return section == kDefaultSection ? &defaults_ : sections_.find(section);
}

// The section's own key wins over DEFAULT. An unknown section gives null even when DEFAULT has the
// key.
const IniFile::Entry* IniFile::lookup(const std::string& section, const std::string& key) const {
  const Entries* entries = section_entries(section);
  if (!entries) return nullptr;
  const std::string lower = to_lower(key);
  if (const Entry* entry = entries->find(lower)) return entry;
  return defaults_.find(lower);
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
  const Entries* entries = section_entries(section);
  if (!entries) throw FileError(file_name_, 0, "no section [" + section + "]");
  std::vector<std::string> out = entries->keys();
  for (const auto& [key, entry] : defaults_) {
    // A key in both places is listed once, at the section's position. For DEFAULT itself nothing
    // is added.
    if (!entries->contains(key)) out.push_back(key);
  }
  return out;
}

bool IniFile::has_key(const std::string& section, const std::string& key) const {
  return lookup(section, key) != nullptr;
}

std::optional<std::string> IniFile::raw(const std::string& section, const std::string& key) const {
  const Entry* entry = lookup(section, key);
  if (!entry) return std::nullopt;
  return entry->raw;
}

std::string IniFile::get(const std::string& section, const std::string& key) const {
  if (!section_entries(section)) throw FileError(file_name_, 0, "no section [" + section + "]");
  const Entry* entry = lookup(section, key);
  if (!entry) throw FileError(file_name_, 0, "no key '" + to_lower(key) + "' in section [" + section + "]");
  std::string out;
  resolve_into(out, entry->raw, section, to_lower(key), *entry, 1);
  return out;
}

SettingsSection IniFile::resolved_section(const std::string& section) const {
  SettingsSection out;
  for (const std::string& key : keys(section)) out.set(key, get(section, key));
  return out;
}

void IniFile::set(const std::string& section, const std::string& key, std::string raw_value) {
  const std::string name = to_lower(key);
  // a key the reader would split differently, or take for a comment or a
  // section, could not be read back
  if (strip(name) != name || name.empty() || name.find_first_of("=:\r\n") != std::string::npos || name.front() == '#' ||
      name.front() == ';' || name.front() == '[') {
    throw FileError(file_name_, 0, "'" + key + "' cannot be a key of the settings file");
  }
  // Noted before sections_[section] below creates the section, so that a refused value can take it
  // away again.
  const bool new_section = section != kDefaultSection && !sections_.contains(section);
  Entries& entries = section == kDefaultSection ? defaults_ : sections_[section];
  const Entry* old = entries.find(name);
  // A copy, because the set below replaces the entry that old points to.
  const std::optional<Entry> before = old ? std::optional<Entry>(*old) : std::nullopt;
  entries.set(name, {std::move(raw_value), 0});
  // refuse what the reader would refuse, so that a saved file always reads
  try {
    std::string resolved;
    // Only success matters here; the resolved text is dropped. A reference to a key that does not
    // exist yet is refused, so the referenced key has to be set first.
    resolve_into(resolved, entries.find(name)->raw, section, name, *entries.find(name), 1);
  } catch (const FileError&) {
    if (before) {
      entries.set(name, *before);
    } else {
      entries.erase(name);
    }
    // Comes last, since entries refers to what this erases.
    if (new_section) sections_.erase(section);
    throw;
  }
}

// "%(name)s" takes the value of name in the same section or DEFAULT, itself
// resolved; "%%" is one "%". Anything else after "%" is an error.
void IniFile::resolve_into(std::string& out, std::string_view rest, const std::string& section, const std::string& key,
                           const Entry& origin, int depth) const {
  // The value asked for is level 1. A value that refers to itself, as a = %(a)s, climbs to level
  // 11 and ends here instead of recursing forever.
  if (depth > kMaxReferenceDepth) {
    throw value_error(section, key, origin, "references nest deeper than 10 levels");
  }
  while (!rest.empty()) {
    const auto percent = rest.find('%');
    if (percent == std::string_view::npos) {
      out.append(rest);
      return;
    }
    out.append(rest.substr(0, percent));
    rest.remove_prefix(percent);
    // A "%" at the very end gets '\0' and is refused below like any other wrong character.
    const char next = rest.size() > 1 ? rest[1] : '\0';
    if (next == '%') {
      out += '%';
      rest.remove_prefix(2);
      continue;
    }
    if (next != '(') throw value_error(section, key, origin, "'%' must be followed by '%' or '('");
    const auto close = rest.find(')');
    // Refuses a missing ")", the empty name of "%()s" and a missing "s". The size test must stand
    // before rest[close + 1] is read.
    if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's') {
      throw value_error(section, key, origin, "bad reference " + std::string(rest));
    }
    // In "%(host)s:80" close is 6, so the name is the 4 characters from position 2, and dropping 8
    // leaves ":80" for the next round.
    const std::string name = to_lower(rest.substr(2, close - 2));
    rest.remove_prefix(close + 2);
    const Entry* target = lookup(section, name);
    if (!target) throw value_error(section, key, origin, "reference to missing key '" + name + "'");
    if (contains(target->raw, "%")) {
      // The section stays the one being read, so a reference inside a DEFAULT value finds that
      // section's keys first: DEFAULT's path = %(name)s/x gives "a/x" in a section with name = a.
      // key and origin stay too, so an error names the value asked for and not the nested one.
      resolve_into(out, target->raw, section, key, origin, depth + 1);
    } else {
      out.append(target->raw);
    }
    // All levels append to the same out, so this limits the whole expansion and stops it early. A
    // value without references is not measured here.
    if (out.size() > kMaxResolvedValue) {
      throw value_error(section, key, origin, "references expand to more than 1 MiB");
    }
  }
}

FileError IniFile::value_error(const std::string& section, const std::string& key, const Entry& origin,
                               const std::string& reason) const {
  return FileError(file_name_, origin.line, "value of '" + key + "' in section [" + section + "]: " + reason);
}

}  // namespace common
