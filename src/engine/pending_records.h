#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "results/test_record.h"

namespace engine {

// Test records whose file could not be written (a full disk, a folder that
// will not take them), kept in memory for the working directory they belong
// to and written when a slot thread of that directory tries again. Shared by
// every slot thread of the process, so that a record outlives the thread that
// made it.
class PendingRecords {
 public:
  // At most this many wait; a further one pushes out the oldest.
  static constexpr std::size_t kLimit = 512;

  // Keeps a record that `write_record_file` refused; gives the base name of
  // a record it pushed out, empty when none.
  std::string keep(const std::filesystem::path& workdir, std::string base_name, results::TestRecord record);
  // Writes the records of `workdir` that wait, in the order they came;
  // `written` gets each path written. Stops at the first that still fails.
  void write(const std::filesystem::path& workdir, const std::function<void(const std::string&)>& written);
  std::size_t waiting(const std::filesystem::path& workdir) const;

 private:
  struct Entry {
    std::filesystem::path workdir;
    std::string base_name;
    results::TestRecord record;
  };
  mutable std::mutex mutex_;  // guards entries_
  std::deque<Entry> entries_;
};

// The process's one store.
PendingRecords& pending_records();

}  // namespace engine
