/*
 * Flattens the family registry into the part and family tables declared in the header, and
 * resolves a configured part number against them. The tables are built during static
 * initialization through families(), which constructs the registry on first use. Their string
 * views point into that registry, so its rows must stay in place and unchanged.
 */
#include "chip/args_define.h"

#include "chip/families.h"
#include "common/text_util.h"

namespace chip {

namespace {

std::vector<PartDef> part_table() {
  std::vector<PartDef> table;
  for (const FamilyDef& row : families()) {
    for (const EfusePart& part : row.parts) table.push_back({part.part, row.name});
  }
  return table;
}

std::vector<std::string_view> family_names() {
  std::vector<std::string_view> names;
  for (const FamilyDef& row : families()) names.push_back(row.name);
  return names;
}

}  // namespace

// Keeps the registry's row order, then each row's part order.
const std::vector<PartDef> CHIP_TYPE_DEFS = part_table();

const std::vector<std::string_view> CHIP_FAMILIES = family_names();

// Written out by hand, apart from the registry, so a new part has to be added here too and the
// array size raised; a size larger than the entries would leave empty names at the end.
const std::array<std::string_view, 45> CHIP_TYPE_LIST = {
    "KAV100-A",   "KAV105-A",   "KAV105-B",   "KAV110",     "KAV200-A",   "KAV200-B",   "KAV200-D",   "KAV200-E",
    "KAV200-C",   "KAV200-F",   "KAV200-G",   "KAV200-H",   "KAV200-J",   "KAV200-K",   "KAV310-A",   "KAV310-B",
    "KAV310-D",   "KAV310-C",   "KAV310-E",   "KAV200-L7",  "KAV200-L7B", "KAV200-L7C", "KAV200-L7A", "KAV200-L7D",
    "KAV200-L8",  "KAV200-L8A", "KAV320-A",   "KAV320-B",   "KAV330-A",   "KAV200-M1",  "KAV200-M1A", "KAV200-M1B",
    "KAV200-M1C", "KAV200-M1D", "KAV200-M4",  "KAV200-M4B", "KAV200-M4A", "KAV200-M4F", "KAV200-M4G", "KAV200-M4C",
    "KAV200-M4D", "KAV200-M4E", "KAV200-T9A", "KAV200-T9B", "KAV200-T9C",
};

// Scans for the first equal part, so "kav310-c" is upper-cased to KAV310-C and gives KAV200-L5.
std::optional<std::string> chip_family_of(std::string_view chip_type) {
  const std::string key = common::to_upper(chip_type);
  for (const PartDef& def : CHIP_TYPE_DEFS) {
    if (def.part == key) return std::string(def.family);
  }
  return std::nullopt;
}

}  // namespace chip
