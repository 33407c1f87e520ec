#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "results/record_reader.h"
#include "results/yield_math.h"

namespace results {

// The yield figures of the records seen so far, kept as running counts so
// that a station's memory does not grow with the modules it tests: the
// counts, each RF item's moments and only its newest figures for the chart.
class YieldTally {
 public:
  // Newest figures kept a RF item, and RF items kept (the first ones seen).
  static constexpr std::size_t kValuesKept = 2000;
  static constexpr std::size_t kItemsKept = 256;

  void add(const RecordRow& row);

  long long records() const { return records_; }
  YieldFigures figures() const;
  // The item's figures: mean, sigma and Cpk of all, `values` the newest.
  RfFigures rf_item(const std::string& item) const;
  std::vector<std::string> rf_items() const;
  // RF figures held for the chart, over all items.
  std::size_t values_held() const;

 private:
  // One RF item's running mean and sum of squared deviations (Welford).
  struct Moments {
    long long n = 0;
    double mean = 0;
    double m2 = 0;
    std::optional<double> low, high;  // the newest record's
    std::deque<double> newest;
  };

  long long records_ = 0;
  SlotCounts per_slot_;
  std::map<std::string, long long> per_step_;
  std::map<std::string, Moments> rf_;
};

}  // namespace results
