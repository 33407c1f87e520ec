/*
 * Reduces test outcomes and measured values to yield figures. add_tests sorts tests into two maps
 * the caller owns, counts by family and slot and failures by step; group_figures and pareto_of
 * then turn these maps into report rows. rf_figures works on its own, from a list of values to
 * mean, sigma and Cpk. No state is kept between calls.
 */
#include "results/yield_math.h"

#include <algorithm>
#include <cmath>

namespace results {

double Counts::first_pass_yield() const {
  return tested > 0 ? static_cast<double>(first_pass) / static_cast<double>(tested) : 0.0;
}

Counts& Counts::operator+=(const Counts& other) {
  tested += other.tested;
  passed += other.passed;
  first_pass += other.first_pass;
  passed_after_retry += other.passed_after_retry;
  return *this;
}

std::vector<GroupFigures> group_figures(const SlotCounts& per_slot) {
  std::vector<GroupFigures> groups;
  std::size_t family_row = 0;
  for (const auto& [key, counts] : per_slot) {
    const auto& [family, slot] = key;
    if (groups.empty() || groups[family_row].family != family) {
      // An index rather than a reference, since push_back may move the rows. The map sorts by
      // family first, so a family's slots are adjacent: keys A1, A2, B1 give rows A, A1, A2, B,
      // B1, with family_row 0 and then 3.
      family_row = groups.size();
      groups.push_back({family, std::nullopt, {}});
    }
    groups[family_row].counts += counts;
    groups.push_back({family, slot, counts});
  }
  return groups;
}

std::vector<StepCount> pareto_of(const std::map<std::string, long long>& failures) {
  std::vector<StepCount> steps;
  for (const auto& [key, count] : failures) steps.push_back({key, count});
  // stable over the map's key order: ties stay by key
  std::stable_sort(steps.begin(), steps.end(),
                   [](const StepCount& a, const StepCount& b) { return a.count > b.count; });
  return steps;
}

RfFigures rf_figures(std::string item, std::vector<double> values, std::optional<double> low,
                     std::optional<double> high) {
  RfFigures figures{std::move(item), std::move(values), low, high, {}, {}, {}, 0};
  const auto& v = figures.values;
  figures.count = static_cast<long long>(v.size());
  if (v.empty()) return figures;
  double sum = 0;
  for (double value : v) sum += value;
  const double mean = sum / static_cast<double>(v.size());
  figures.mean = mean;
  // One value has a mean but no spread: the divisor n - 1 below would be 0.
  if (v.size() < 2) return figures;
  double squares = 0;
  for (double value : v) squares += (value - mean) * (value - mean);
  const double sigma = std::sqrt(squares / static_cast<double>(v.size() - 1));
  figures.sigma = sigma;
  figures.cpk = cpk_of(mean, sigma, low, high);
  return figures;
}

std::optional<double> cpk_of(double mean, double sigma, std::optional<double> low, std::optional<double> high) {
  if (sigma <= 0 || (!low && !high)) return std::nullopt;
  // Infinity lets a missing limit lose every min. Mean 10, sigma 1, low 4 and high 13 give margin
  // 3 and Cpk 1; a mean outside a limit gives a negative Cpk.
  double margin = INFINITY;
  if (high) margin = std::min(margin, *high - mean);
  if (low) margin = std::min(margin, mean - *low);
  return margin / (3 * sigma);
}

void add_tests(SlotCounts& per_slot, std::map<std::string, long long>& per_step, const std::string& family, int slot,
               const std::string& verdict, int rf_passes, const std::optional<std::string>& step, long long n) {
  // Creates the slot's entry even when the verdict is neither a pass nor a failure, so such a slot
  // still gets a row of zeros.
  Counts& counts = per_slot[{family, slot}];
  const bool passed = verdict == "PASS";
  const bool failed = verdict == "FAIL" || verdict == "ERROR";
  if (passed || failed) counts.tested += n;
  if (passed) {
    counts.passed += n;
    if (rf_passes <= 1) counts.first_pass += n;
    if (rf_passes == 2) counts.passed_after_retry += n;
  }
  if (failed && step) per_step[*step] += n;
}

}  // namespace results
