/*
 * Holds finished records in memory and writes them to files later. One mutex guards the queue, but
 * write takes it only to move an entry out or put one back, so a slow disk does not block other
 * threads that call keep.
 */
#include "engine/pending_records.h"

#include <exception>
#include <utility>

#include "results/record_file.h"

namespace engine {

std::string PendingRecords::keep(const std::filesystem::path& workdir, std::string base_name,
                                 results::TestRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string dropped;
  if (entries_.size() >= kLimit) {
    // The record itself is lost here: with 512 waiting, the next call drops the first and returns
    // its name.
    dropped = entries_.front().base_name;
    entries_.pop_front();
  }
  entries_.push_back({workdir, std::move(base_name), std::move(record)});
  return dropped;
}

void PendingRecords::write(const std::filesystem::path& workdir,
                           const std::function<void(const std::string&)>& written) {
  for (;;) {
    Entry entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = entries_.begin();
      while (found != entries_.end() && found->workdir != workdir) ++found;
      if (found == entries_.end()) return;
      entry = std::move(*found);
      // Taken out before the lock ends, so two threads cannot write the same record.
      entries_.erase(found);
    }
    std::string path;
    try {
      path = results::write_record_file(entry.workdir, entry.base_name, entry.record);
    } catch (const std::exception&) {
      // still no room: it waits, first in line again
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_front(std::move(entry));
      return;
    }
    // Called without the lock, so the callback may call back into this store.
    if (written) written(path);
  }
}

std::size_t PendingRecords::waiting(const std::filesystem::path& workdir) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t count = 0;
  for (const Entry& entry : entries_) count += entry.workdir == workdir ? 1 : 0;
  return count;
}

PendingRecords& pending_records() {
  static PendingRecords store;
  return store;
}

}  // namespace engine
