/*
 * Keeps yield figures up to date one record at a time. add feeds the slot and step maps through
 * add_tests and folds each RF figure into its item's moments; the const methods build their
 * results from that state on demand and change nothing.
 */
#include "results/yield_tally.h"

#include <cmath>
#include <utility>

namespace results {

void YieldTally::add(const RecordRow& row) {
  ++records_;
  add_tests(per_slot_, per_step_, row.chip_family, row.slot, row.verdict, row.rf_passes, failure_key(row), 1);
  for (const RfItemRow& figure : row.rf_items) {
    auto found = rf_.find(figure.item);
    if (found == rf_.end()) {
      if (rf_.size() >= kItemsKept) continue;  // a record of thousands of names must not grow the station
      found = rf_.emplace(figure.item, Moments{}).first;
    }
    Moments& m = found->second;
    // Taken before the value is checked, so a record without a figure still updates the limits.
    m.low = figure.low;
    m.high = figure.high;
    if (!figure.value) continue;
    const double value = *figure.value;
    ++m.n;
    // The delta to the old mean times the delta to the new one. Values 2 and 4: the mean goes 2, 3
    // and m2 goes 0, 2, so sigma is sqrt(2 / 1).
    const double delta = value - m.mean;
    m.mean += delta / static_cast<double>(m.n);
    m.m2 += delta * (value - m.mean);
    m.newest.push_back(value);
    if (m.newest.size() > kValuesKept) m.newest.pop_front();
  }
}

YieldFigures YieldTally::figures() const {
  return {group_figures(per_slot_), pareto_of(per_step_)};
}

RfFigures YieldTally::rf_item(const std::string& item) const {
  const auto found = rf_.find(item);
  if (found == rf_.end()) return rf_figures(item, {}, std::nullopt, std::nullopt);
  const Moments& m = found->second;
  // Computed from the kept values only; the statistics are replaced below by those of the moments,
  // which also cover values already dropped from `newest`.
  RfFigures figures = rf_figures(item, {m.newest.begin(), m.newest.end()}, m.low, m.high);
  figures.count = m.n;
  if (m.n == 0) return figures;
  figures.mean = m.mean;
  figures.sigma.reset();
  figures.cpk.reset();
  if (m.n < 2) return figures;
  figures.sigma = std::sqrt(m.m2 / static_cast<double>(m.n - 1));
  figures.cpk = cpk_of(m.mean, *figures.sigma, m.low, m.high);
  return figures;
}

std::vector<std::string> YieldTally::rf_items() const {
  std::vector<std::string> items;
  for (const auto& [item, moments] : rf_) items.push_back(item);
  return items;
}

std::size_t YieldTally::values_held() const {
  std::size_t held = 0;
  for (const auto& [item, moments] : rf_) held += moments.newest.size();
  return held;
}

}  // namespace results
