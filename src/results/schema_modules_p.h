#pragma once

#include <string>

#include "results/schema.h"

namespace results {

// The module key of a records row (`row` "NEW." or "" for the table's own):
// its serial number, or its MAC when it has none or the status store's
// empty one.
std::string module_key_sql(const std::string& row);

// The schema step that keeps yield_modules: per module its first and last
// test and how many it had, the refusals left out, kept by triggers on
// records so that the yield by module reads one row a module.
SchemaStep module_counts_step(int version);

}  // namespace results
