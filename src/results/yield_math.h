#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace results {

// The counts of one family or slot: tested counts PASS, FAIL and ERROR.
struct Counts {
  long long tested = 0;
  long long passed = 0;
  long long first_pass = 0;          // PASS without the RF retry
  long long passed_after_retry = 0;  // PASS in the second RF pass

  // first_pass / tested; 0 when nothing was tested.
  double first_pass_yield() const;
  Counts& operator+=(const Counts& other);
};

// The counts of a family over all its slots (no slot) or of one slot.
struct GroupFigures {
  std::string family;
  std::optional<int> slot;
  Counts counts;
};

// How often a step failed a test.
struct StepCount {
  std::string key;
  long long count = 0;
};

// The yield of a time range: each family's row, then its slots' rows; the
// failing steps, most frequent first.
struct YieldFigures {
  std::vector<GroupFigures> groups;
  std::vector<StepCount> pareto;
};

// An RF item's figures over a time range, with the newest record's limits.
struct RfFigures {
  std::string item;
  std::vector<double> values;
  std::optional<double> low, high;
  std::optional<double> mean;
  std::optional<double> sigma;  // sample standard deviation: two values at least
  std::optional<double> cpk;    // against the limits there are; none without limits or spread
  long long count = 0;          // figures the mean and sigma cover; `values` may keep only the newest
};

using SlotCounts = std::map<std::pair<std::string, int>, Counts>;

// Adds `n` tests of one kind to the counts of their slot and, when they
// failed, to their step's.
void add_tests(SlotCounts& per_slot, std::map<std::string, long long>& per_step, const std::string& family, int slot,
               const std::string& verdict, int rf_passes, const std::optional<std::string>& step, long long n);

// The groups of per-slot counts: each family's total before its slots.
std::vector<GroupFigures> group_figures(const SlotCounts& per_slot);

// The steps by count, most first, ties by key.
std::vector<StepCount> pareto_of(const std::map<std::string, long long>& failures);

// Mean, sigma and Cpk = min(high - mean, mean - low) / (3 sigma), a missing
// limit leaving its side out.
RfFigures rf_figures(std::string item, std::vector<double> values, std::optional<double> low,
                     std::optional<double> high);

// min(high - mean, mean - low) / (3 sigma); none without limits or spread.
std::optional<double> cpk_of(double mean, double sigma, std::optional<double> low, std::optional<double> high);

}  // namespace results
