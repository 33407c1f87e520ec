#pragma once

#include <vector>

#include "results/yield.h"
#include "results/yield_math.h"

namespace results {

class ResultsStore;

// The yield by module: a module is its serial number, or its MAC when its
// record has no serial number or an empty one; tests of neither name no
// module. Tests the
// station refused count for no module, only by their step.
struct ModuleFigures {
  long long modules = 0;
  long long first_pass = 0;  // modules whose first test passed
  long long final_pass = 0;  // modules whose last test passed
  long long retested = 0;    // modules tested more than once
  std::vector<StepCount> refused;

  // first_pass / modules, final_pass / modules; 0 without modules.
  double first_pass_yield() const;
  double final_yield() const;
};

// The module figures of the stored records that pass the filter, in two
// queries; StoreError when the database fails.
ModuleFigures query_module_yield(ResultsStore& store, const YieldFilter& filter);

}  // namespace results
