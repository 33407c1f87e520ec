/*
 * Selects a family's part table, with a static empty one for unknown families or unchecked fields.
 */
#include "chip/efuse_parts.h"

#include "chip/families.h"

namespace chip {

const std::vector<EfusePart>& efuse_part_table(std::string_view name) {
  static const std::vector<EfusePart> none;
  const FamilyDef* row = find_family(name);
  return row && row->checks_part_fields ? row->parts : none;
}

}  // namespace chip
