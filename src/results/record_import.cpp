/*
 * Takes record files one at a time, refuses the unusable ones and stores the others in batches.
 * add reads a file into batch_ and calls store_batch once the batch is full; store_batch weighs
 * each row against the database and the rows before it, then stores what is left. finish must
 * follow the last add, or a partly filled batch stays unstored.
 */
#include "results/record_import.h"

#include <filesystem>
#include <iostream>
#include <unordered_map>

#include "common/errors.h"
#include "results/record_rejects.h"
#include "results/results_store.h"

namespace results {

RecordImport::RecordImport(ResultsStore& store, bool replace, std::size_t batch)
    : store_(store), replace_(replace), batch_size_(batch) {}

void RecordImport::add(const std::string& path) {
  // With an error code a missing or unreachable path does not throw here; it is no regular file
  // and is refused like one.
  std::error_code error;
  // a FIFO or device would block the first read
  if (!std::filesystem::is_regular_file(std::filesystem::status(path, error))) {
    const std::string why = path + ": not a regular file";
    std::cout << "refused " << why << " (" << reject_record_file(path, why) << ")\n";
    ++tally_.refused;
    return;
  }
  try {
    batch_.emplace_back(path, read_record_row(path));
  } catch (const common::FileError& refusal) {
    std::cout << "refused " << refusal.what() << " (" << reject_record_file(path, refusal.what()) << ")\n";
    ++tally_.refused;
  }
  if (batch_.size() >= batch_size_) store_batch();
}

void RecordImport::finish() {
  store_batch();
}

void RecordImport::store_batch() {
  std::vector<std::string> ids;
  for (const auto& [path, row] : batch_) ids.push_back(row.record_id);
  const auto stored = store_.stored_json(ids);
  // the batch's own records by id: earlier batches are in the database
  std::unordered_map<std::string, std::string> seen;
  std::vector<RecordRow> storing;
  for (auto& [path, row] : batch_) {
    const auto held = seen.find(row.record_id);
    const auto in_db = stored.find(row.record_id);
    // A row of this batch goes before the database's, being the newer content. With replacing on,
    // the database holding A and files bringing B then A, the last A differs from B and is stored
    // too.
    const std::string* before = held != seen.end() ? &held->second : in_db != stored.end() ? &in_db->second : nullptr;
    if (before && *before == row.json) {
      ++tally_.already_stored;
      continue;
    }
    if (before && !replace_) {
      // a forged or mistaken file must not change a stored verdict unasked
      std::cout << "refused " << path << ": record " << row.record_id
                << " is stored with other content (--replace stores this one over it)\n";
      ++tally_.refused;
      continue;
    }
    // Copied before the move below, which leaves the row's texts unspecified.
    seen[row.record_id] = row.json;
    storing.push_back(std::move(row));
  }
  batch_.clear();
  store_.store(storing);
  // Counted after store returns, so a store that throws adds nothing.
  tally_.stored += storing.size();
}

}  // namespace results
