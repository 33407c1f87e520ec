#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "results/record_reader.h"

namespace results {

class ResultsStore;

// Stores record files given one by one in batches, as `kav-cli records
// import` does: a file that is no record is moved to the rejected folder,
// and a record whose id is stored with other content is refused unless it
// may replace it. Each refusal is printed on standard output, naming the file.
class RecordImport {
 public:
  struct Tally {
    std::size_t stored = 0;
    std::size_t already_stored = 0;  // the same content under its id
    std::size_t refused = 0;
  };

  RecordImport(ResultsStore& store, bool replace, std::size_t batch = 500);

  void add(const std::string& path);
  // Stores what is left; StoreError when the database fails.
  void finish();
  const Tally& tally() const { return tally_; }

 private:
  void store_batch();

  ResultsStore& store_;
  const bool replace_;
  const std::size_t batch_size_;
  std::vector<std::pair<std::string, RecordRow>> batch_;  // path and row
  Tally tally_;
};

}  // namespace results
