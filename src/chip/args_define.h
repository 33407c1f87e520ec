#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chip {

// One row of the part table: part number (upper case) to chip family.
struct PartDef {
  std::string_view part;
  std::string_view family;
};

// The part table, in table order: a view of the family registry. Looked up
// with the configured part number upper-cased.
extern const std::vector<PartDef> CHIP_TYPE_DEFS;

// The chip families, in the order of the part table.
extern const std::vector<std::string_view> CHIP_FAMILIES;

// The entries of the console's chip-type list, in their own order; the last
// one is selected when the configured chip type is not in the list.
extern const std::array<std::string_view, 45> CHIP_TYPE_LIST;

// The chip family of a configured part number, case-insensitively; nothing
// when the part table lacks it.
std::optional<std::string> chip_family_of(std::string_view chip_type);

}  // namespace chip
