/*
 * Turns a scenario's JSON text into the slots and modules to emulate. parse_scenario() reads the
 * file-wide settings, then each slot, then each module, where default_module() fills a spec from
 * the family and part and the read_ functions change just what the text names. They take keys
 * through Reader, which checks types and ranges and remembers the keys not taken; done() then
 * refuses any left over. The first fault throws, so no half-read scenario gets out.
 */
#include "modsim/scenario.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "chip/args_define.h"
#include "chip/efuse_layout.h"
#include "chip/efuse_parts.h"
#include "chip/families.h"
#include "common/errors.h"
#include "common/file_util.h"
#include "common/json_depth.h"
#include "common/numbers.h"
#include "common/text_util.h"
#include "modsim/family_model.h"

namespace modsim {

namespace {

using Json = nlohmann::json;

// The station's own synchronisation makes one download reset without SYNC
// before it starts; one such reset must not take the module out.
constexpr int kMinRemovalResets = 2;

// Walks one JSON object, taking its keys by name; whatever is left over is
// an unknown key. Errors name the file and the key's path.
class Reader {
 public:
  // Keeps references to the object and the file name, so both must outlive it. Every key starts in
  // left_ and goes out as it is asked for.
  Reader(const Json& object, std::string path, const std::string& file)
      : object_(object), path_(std::move(path)), file_(file) {
    if (!object_.is_object()) fail(path_, "must be an object");
    for (auto it = object_.begin(); it != object_.end(); ++it) left_.insert(it.key());
  }

  [[noreturn]] void fail(const std::string& key, const std::string& reason) const {
    throw common::FileError(file_, 0, "key '" + key + "': " + reason);
  }
  // Gives paths such as slots[0].modules[1].faults.never_sync; the top object has an empty path
  // and adds no dot.
  std::string key_path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  const Json* find(const std::string& key) {
    // Asking for a key is what makes it known. An explicit JSON null is still found, and the type
    // checks then refuse it.
    left_.erase(key);
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  // An absent key leaves `out` as it was; the defaults set by the callers depend on that in all
  // the take functions.
  void take(const std::string& key, bool& out) {
    if (const Json* value = find(key)) {
      if (!value->is_boolean()) fail(key_path(key), "must be true or false");
      out = value->get<bool>();
    }
  }
  void take(const std::string& key, int& out, long long low, long long high) {
    if (const Json* value = find(key)) {
      // Checked as long long before it is narrowed to int. 5.0 is no integer to the JSON library
      // and is refused; 2^64 - 1 turns into -1 and falls below `low`, which is at least 0 in every
      // call here.
      if (!value->is_number_integer() || value->get<long long>() < low || value->get<long long>() > high) {
        fail(key_path(key), "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
      }
      out = value->get<int>();
    }
  }
  void take(const std::string& key, std::string& out) {
    if (const Json* value = find(key)) {
      if (!value->is_string()) fail(key_path(key), "must be a text");
      out = value->get<std::string>();
    }
  }
  void take(const std::string& key, std::chrono::milliseconds& out) {
    // Starts from the present value, so an absent key writes back the same time; the limit is ten
    // minutes.
    int ms = static_cast<int>(out.count());
    take(key, ms, 0, 600000);
    out = std::chrono::milliseconds(ms);
  }
  // A number up to `high`, or a text in hexadecimal ("0x1640C8").
  void take(const std::string& key, std::uint32_t& out, std::uint32_t high = 0xFFFFFFFFu) {
    if (const Json* value = find(key)) {
      std::optional<std::uint64_t> number;
      if (value->is_number_unsigned()) number = value->get<unsigned long long>();
      if (value->is_string()) number = common::parse_literal(value->get<std::string>());
      if (!number || *number > high) fail(key_path(key), "must be a number from 0 to " + common::hex_text(high));
      out = static_cast<std::uint32_t>(*number);
    }
  }
  void take_strings(const std::string& key, std::vector<std::string>& out) {
    if (const Json* value = find(key)) {
      if (!value->is_array()) fail(key_path(key), "must be a list of texts");
      // The list replaces the defaults, and an empty one clears them.
      out.clear();
      for (const Json& item : *value) {
        if (!item.is_string()) fail(key_path(key), "must be a list of texts");
        out.push_back(item.get<std::string>());
      }
    }
  }
  void take_pins(const std::string& key, std::set<int>& out, int pins) {
    if (const Json* value = find(key)) {
      if (!value->is_array()) fail(key_path(key), "must be a list of pin numbers");
      // Pins are added to the set, so a pin named twice counts once.
      for (const Json& item : *value) out.insert(pin(item, key, pins));
    }
  }
  int pin(const Json& item, const std::string& key, int pins) const {
    if (!item.is_number_integer() || item.get<long long>() < 0 || item.get<long long>() >= pins) {
      fail(key_path(key), "pin numbers run from 0 to " + std::to_string(pins - 1));
    }
    return item.get<int>();
  }
  // Reads a nested object with `read`, if present.
  template <typename Read>
  void object(const std::string& key, Read read) {
    if (const Json* value = find(key)) {
      Reader inner(*value, key_path(key), file_);
      read(inner);
      inner.done();
    }
  }
  // The keys not taken yet, for objects whose keys are data (commands).
  void each_key(std::vector<std::string>& out) const { out.assign(left_.begin(), left_.end()); }
  void done() const {
    // left_ is sorted, so the first unknown key in that order is the one named.
    if (!left_.empty()) fail(key_path(*left_.begin()), "unknown key");
  }
  const std::string& file() const { return file_; }

 private:
  const Json& object_;
  std::string path_;
  const std::string& file_;
  std::set<std::string> left_;
};

// Colons and dashes may stand anywhere or be left out: 24:0A:C4:00:01:02 becomes 240AC4000102, and
// mac[1] is read from its characters 2 and 3, 0A.
std::array<std::uint8_t, 6> parse_mac(const std::string& text, Reader& reader, const std::string& key) {
  std::string hex;
  for (char c : text) {
    if (c != ':' && c != '-') hex += c;
  }
  std::array<std::uint8_t, 6> mac{};
  if (hex.size() != 12 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    reader.fail(key, "must be a MAC such as 24:0A:C4:00:01:02");
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(*common::parse_hex(hex.substr(2 * i, 2)));
  return mac;
}

// "fields": eFuse fields of the family's layout, each within its width.
void read_fields(Reader& fields, const std::string& family, ModuleSpec& spec) {
  const chip::EfuseLayout& layout = chip::efuse_layout(family);
  std::vector<std::string> names;
  // The names are copied first, since take() removes from left_ while the loop runs.
  fields.each_key(names);
  for (const std::string& name : names) {
    const auto known = std::find_if(layout.fields.begin(), layout.fields.end(),
                                    [&](const chip::EfuseField& field) { return field.name == name; });
    if (known == layout.fields.end()) fields.fail(fields.key_path(name), "no eFuse field of " + family);
    std::uint32_t value = 0;
    fields.take(name, value);
    // A 3-bit field takes 7 (7 >> 3 is 0) and refuses 8 (8 >> 3 is 1). The size test comes first
    // because shifting a 32-bit value by 32 is undefined.
    if (known->bits.size() < 32 && value >> known->bits.size()) {
      fields.fail(fields.key_path(name), "does not fit in " + std::to_string(known->bits.size()) + " bits");
    }
    spec.fields[name] = value;
  }
}

void read_wiring(Reader& w, ModuleSpec& spec) {
  const int pins = spec.pin_count();
  if (const auto* pairs = w.find("pairs")) {
    if (!pairs->is_array()) w.fail(w.key_path("pairs"), "must be a list of [input, output] pin pairs");
    // Pairs given here replace the default ones, and an empty list leaves none; the open and stuck
    // sets below are added to instead.
    spec.wiring.pairs.clear();
    for (const Json& pair : *pairs) {
      if (!pair.is_array() || pair.size() != 2) w.fail(w.key_path("pairs"), "each pair is [input, output]");
      spec.wiring.pairs.emplace_back(w.pin(pair[0], "pairs", pins), w.pin(pair[1], "pairs", pins));
    }
  }
  w.take_pins("open", spec.wiring.open, pins);
  w.take_pins("stuck_high", spec.wiring.stuck_high, pins);
  w.take_pins("stuck_low", spec.wiring.stuck_low, pins);
}

// "commands": every key is a command, its value the lines it answers.
void read_commands(Reader& c, FirmwareSpec& firmware) {
  // Naming "commands" at all drops the default commands, so a scenario lists the full set.
  firmware.commands.clear();
  std::vector<std::string> names;
  c.each_key(names);
  for (const std::string& name : names) {
    std::vector<std::string> lines;
    c.take_strings(name, lines);
    firmware.commands[name] = lines;
  }
}

void read_firmware(Reader& f, FirmwareSpec& firmware) {
  std::string ports;
  f.take("ports", ports);
  if (!ports.empty()) {
    if (ports != "port1" && ports != "port2" && ports != "both")
      f.fail(f.key_path("ports"), "must be port1, port2 or both");
    // Each flag excludes the other port: "port1" makes on_port1 true and on_port2 false, "both"
    // makes both true. An absent key leaves both as they were.
    firmware.on_port1 = ports != "port2";
    firmware.on_port2 = ports != "port1";
  }
  f.take("baud", firmware.baud, 300, 5000000);
  f.take("version", firmware.version);
  f.take("print_version", firmware.print_version);
  f.take("silent", firmware.silent);
  f.take_strings("boot_lines", firmware.boot_lines);
  f.take("boot_delay_ms", firmware.boot_delay);
  f.object("commands", [&](Reader& c) { read_commands(c, firmware); });
}

// "profile": a file beside the scenario (or an absolute path).
void read_rf_profile(Reader& rf, RfSpec& spec, const std::string& directory) {
  std::string profile;
  rf.take("profile", profile);
  if (profile.empty()) return;
  // `directory` is empty or ends in a slash, so the two join as they stand.
  const std::string path = profile.front() == '/' ? profile : directory + profile;
  try {
    spec.profile = common::read_file(path, common::kMaxScenarioFile);
  } catch (const common::FileError& error) {
    // Raised again under the scenario's key, so the message names both the scenario and the
    // profile file.
    rf.fail(rf.key_path("profile"), path + ": " + error.reason());
  }
}

void read_rf(Reader& rf, RfSpec& spec, const std::string& directory) {
  read_rf_profile(rf, spec, directory);
  rf.object("overrides", [&](Reader& o) {
    std::vector<std::string> names;
    o.each_key(names);
    for (const std::string& name : names) {
      std::string text;
      o.take(name, text);
      spec.overrides[name] = text;
    }
  });
  rf.take("overrides_always", spec.overrides_always);
  rf.take("stall_after", spec.stall_after, 0, 100000);
  std::string end;
  rf.take("end_flag", end);
  if (end == "missing") {
    spec.end_flag = RfSpec::EndFlag::missing;
  } else if (end == "misspelt") {
    spec.end_flag = RfSpec::EndFlag::misspelt;
  } else if (!end.empty() && end != "normal") {
    rf.fail(rf.key_path("end_flag"), "must be normal, missing or misspelt");
  }
  rf.take("line_gap_ms", spec.line_gap);
}

void read_faults(Reader& f, Faults& faults) {
  // Faults left out keep the spec's values. Where the lowest value is 1, a 0 is refused; the key
  // is left out instead.
  f.take("never_sync", faults.never_sync);
  f.take("sync_from_attempt", faults.sync_from_attempt, 1, 1000);
  f.take("noise_bursts", faults.noise_bursts);
  f.take("late_answers_ms", faults.late_answers);
  f.take("late_read_reg", faults.late_read_reg, 1, 1000000);
  f.take("drop_after_blocks", faults.drop_after_blocks, 1, 100000);
  f.take("startup_bytes", faults.startup_bytes, 0, 1 << 20);
  f.take("gpio_silent", faults.gpio_silent);
  f.take("gpio_no_end", faults.gpio_no_end);
  f.take("gpio_result_words", faults.gpio_result_words, 0, 4);
}

// "family" and "part": the module the other keys change.
ModuleSpec read_part(Reader& r, int slot, int index) {
  std::string family;
  r.take("family", family);
  if (family.empty()) r.fail(r.key_path("family"), "is required");
  // The family is checked before default_module(), which looks it up in the chip tables.
  if (!chip::find_family(family)) r.fail(r.key_path("family"), "unknown chip family " + family);
  std::string part;
  r.take("part", part);
  if (!part.empty() && chip::chip_family_of(part) != family) {
    r.fail(r.key_path("part"), part + " is no part of family " + family);
  }
  return default_module(family, part, slot, index);
}

// The chip's own facts: MAC, crystal, flash, security and revision.
void read_chip(Reader& r, ModuleSpec& spec) {
  if (const auto* mac = r.find("mac")) {
    if (!mac->is_string()) r.fail(r.key_path("mac"), "must be a text");
    spec.mac = parse_mac(mac->get<std::string>(), r, r.key_path("mac"));
    // A MAC from the scenario is fixed and no longer the one made from slot and index.
    spec.mac_follows_place = false;
  }
  r.take("mac_crc_ok", spec.mac_crc_ok);
  r.take("crystal_mhz", spec.crystal_mhz, 1, 100);
  r.take("flash_id", spec.flash_id, 0xFFFFFF);
  r.take("secure_boot", spec.secure_boot);
  r.take("flash_encryption", spec.flash_encryption);
  r.take("revision", spec.revision, 0, 255);
  r.take("revision_register_bit", spec.revision_register_bit);
  r.take("stay_in", spec.stay_in);
}

ModuleSpec read_module(Reader& r, int slot, int index, const std::string& directory) {
  // read_part() makes the whole spec, so it must come first: a later assignment would wipe the
  // changes, and the field and wiring readers need the spec's family and pin count.
  ModuleSpec spec = read_part(r, slot, index);
  read_chip(r, spec);
  r.object("fields", [&](Reader& fields) { read_fields(fields, spec.family, spec); });
  r.object("wiring", [&](Reader& wiring) { read_wiring(wiring, spec); });
  r.object("firmware", [&](Reader& firmware) { read_firmware(firmware, spec.firmware); });
  r.object("rf", [&](Reader& rf) { read_rf(rf, spec.rf, directory); });
  r.object("faults", [&](Reader& faults) { read_faults(faults, spec.faults); });
  return spec;
}

}  // namespace

ModuleSpec default_module(const std::string& family, const std::string& part, int slot, int index) {
  ModuleSpec spec;
  spec.family = family;
  spec.part = part;
  if (spec.part.empty()) {
    // The first part listed for the family stands for it; with none listed the part stays empty.
    for (const auto& def : chip::CHIP_TYPE_DEFS) {
      if (def.family == family) {
        spec.part = std::string(def.part);
        break;
      }
    }
  }
  spec.crystal_mhz = family_model(family).usual_crystal_mhz;
  // Slot and index make the addresses differ: slot 2, index 300 (0x012C) gives 24:0A:C4:02:01:2C.
  // Only the low 16 bits of the index are used, so it repeats after 65536.
  spec.mac = {0x24,
              0x0A,
              0xC4,
              static_cast<std::uint8_t>(slot),
              static_cast<std::uint8_t>(index >> 8),
              static_cast<std::uint8_t>(index)};
  spec.mac_follows_place = true;
  spec.wiring.pairs = {{5, 12}, {13, 4}};
  for (const auto& entry : chip::efuse_part_table(family)) {
    if (entry.part != spec.part) continue;
    for (const auto& [field, values] : entry.fields) {
      // "rev3" is not stored under its own name: it sets two fields and the revision bit together.
      // Each field takes the first of the values listed for the part.
      if (field == "rev3") {
        spec.fields["rev3_111"] = values.front();
        spec.fields["rev3_52"] = values.front();
        spec.revision_register_bit = values.front() != 0;
      } else {
        spec.fields[field] = values.front();
      }
    }
  }
  return spec;
}

Scenario parse_scenario(const std::string& text, const std::string& path) {
  common::refuse_deep_json(text, path);
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // error.byte counts from 1 and may be one past the end, so it is capped. With the fault at
    // byte 4 and one line break in the three bytes before it, the line is 2.
    const std::size_t at = std::min<std::size_t>(error.byte, text.size());
    const int line =
        1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at ? at - 1 : 0), '\n'));
    throw common::FileError(path, line, "not JSON: " + std::string(error.what()));
  }
  const auto slash = path.find_last_of('/');
  // rigs/a.json gives rigs/, and a.json gives an empty text, which makes profile paths count from
  // the working directory.
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  Scenario scenario;
  Reader top(json, "", path);
  int removal_resets = 2;
  std::chrono::milliseconds pause{1000};
  // Read before the slots, which each start from these values and may change them.
  top.take("removal_resets", removal_resets, kMinRemovalResets, 1000);
  top.take("insert_pause_ms", pause);
  bool repeat = false;
  top.take("repeat", repeat);
  const Json* slots = top.find("slots");
  if (!slots || !slots->is_array() || slots->empty()) top.fail("slots", "must be a list of one to four slots");
  for (std::size_t i = 0; i < slots->size(); ++i) {
    Reader s((*slots)[i], "slots[" + std::to_string(i) + "]", path);
    int number = 0;
    s.take("slot", number, 1, 4);
    // 0 is outside the allowed range, so it can only mean that the key was absent.
    if (number == 0) s.fail(s.key_path("slot"), "is required (1 to 4)");
    // With numbers from 1 to 4 and no repeats, a fifth slot cannot pass, which is what holds the
    // list to four.
    for (const auto& [taken, spec] : scenario.slots) {
      if (taken == number) s.fail(s.key_path("slot"), "slot " + std::to_string(number) + " is there twice");
    }
    SlotSpec spec;
    spec.removal_resets = removal_resets;
    spec.insert_pause = pause;
    s.take("removal_resets", spec.removal_resets, kMinRemovalResets, 1000);
    s.take("insert_pause_ms", spec.insert_pause);
    spec.repeat = repeat;
    s.take("repeat", spec.repeat);
    const Json* modules = s.find("modules");
    // An empty list is accepted, unlike the list of slots.
    if (!modules || !modules->is_array()) s.fail(s.key_path("modules"), "must be a list of modules");
    for (std::size_t m = 0; m < modules->size(); ++m) {
      Reader module((*modules)[m], s.key_path("modules") + "[" + std::to_string(m) + "]", path);
      // Modules count from 1 for the MAC, while the error paths count from 0.
      spec.modules.push_back(read_module(module, number, static_cast<int>(m + 1), directory));
      module.done();
    }
    s.done();
    scenario.slots.emplace_back(number, std::move(spec));
  }
  top.done();
  return scenario;
}

Scenario load_scenario(const std::string& path) {
  // The path serves twice: errors name it, and profiles are looked for beside it.
  return parse_scenario(common::read_file(path, common::kMaxScenarioFile), path);
}

}  // namespace modsim
