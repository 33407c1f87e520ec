/*
 * Carries record files into the results database on a thread of its own. submit queues paths; run
 * alternates take_batch, which reads queued files into link.pending, and store_round, which
 * connects, catches up with the record folder once and stores pending. A failed round keeps
 * pending for the next try. mutex_ guards the queue, the counts and the stop state, and is not
 * held while files are read or the database works. in_hand_ counts records that left the queue
 * unstored, so an empty queue alone does not mean idle.
 */
#include "results/record_writer.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

#include "common/console_print.h"
#include "common/errors.h"
#include "results/record_rejects.h"
#include "results/results_store.h"

namespace results {

namespace {

using Clock = std::chrono::steady_clock;

// The rows of the files; a file that cannot be read as a record is moved to
// the rejected folder, named on the console and left out.
std::vector<RecordRow> read_records(const std::vector<std::string>& paths) {
  // May come out shorter than `paths`; take_batch uses the difference to count the refused files.
  std::vector<RecordRow> rows;
  rows.reserve(paths.size());
  for (const std::string& path : paths) {
    try {
      rows.push_back(read_record_row(path));
    } catch (const common::FileError& error) {
      const std::string where = reject_record_file(path, error.what());
      common::try_print("Record file refused, not stored in the results database (" + where + "): " + error.what());
    }
  }
  return rows;
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The *.json files of the directory, by name; none when it is missing.
std::vector<std::string> record_files(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".json" && it->is_regular_file(error)) files.push_back(it->path().string());
  }
  // A directory is listed in no set order; sorting makes the catch-up's order repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// The URL is parsed before thread_ is made, so a bad one throws with no thread running. It is read
// from options_, as the parameter has been moved from by then.
RecordWriter::RecordWriter(Options options)
    : options_(std::move(options)), url_(parse_results_url(options_.url)), thread_([this] { run(); }) {}

RecordWriter::~RecordWriter() {
  stop();
}

void RecordWriter::submit(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // its file stays; the next start stores it
    queue_.push_back(path);
  }
  wake_.notify_one();
}

std::size_t RecordWriter::stop(std::chrono::milliseconds bound) {
  {
    std::lock_guard lock(mutex_);
    // The first stop sets the deadline. The destructor's call after an explicit stop neither
    // extends it nor starts a new one.
    if (!stopping_) {
      stopping_ = true;
      stop_deadline_ = Clock::now() + bound;
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  // The thread has ended, so the two counts are final: paths never taken, and records read but not
  // stored.
  return queue_.size() + in_hand_;
}

bool RecordWriter::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // After a stop that left records behind this stays false, and the wait runs to its timeout.
  return idle_changed_.wait_for(lock, timeout, [this] { return caught_up_ && queue_.empty() && in_hand_ == 0; });
}

std::uint64_t RecordWriter::stored_count() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

// Gives true when a stop's deadline has passed and no further try is due. A submit wakes the
// thread but does not end the wait, as the condition looks at stopping_ alone.
bool RecordWriter::wait_retry(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  const bool was_stopping = stopping_;
  auto until = Clock::now() + delay;
  // Already stopping, the wait has no second stop to wake it and must end by the deadline. With 2
  // s left and a delay of 30 s it lasts 2 s.
  if (stopping_) until = std::min(until, stop_deadline_);
  // a stop cuts the wait short once, for a last try within its bound
  wake_.wait_until(lock, until, [&] { return stopping_ != was_stopping; });
  return stopping_ && Clock::now() >= stop_deadline_;
}

// What the writer's thread holds from one round to the next.
struct RecordWriter::Link {
  std::unique_ptr<ResultsStore> store;
  std::vector<RecordRow> pending;  // read, waiting for the database
  bool down = false;
  std::chrono::milliseconds delay;
};

void RecordWriter::run() {
  Link link{.store = nullptr, .pending = {}, .down = false, .delay = options_.first_retry};
  while (take_batch(link) && store_round(link)) {
  }
  // Closes the connection on the thread that used it, before stop() returns from its join.
  link.store.reset();
  idle_changed_.notify_all();
}

bool RecordWriter::out_of_time() const {
  std::lock_guard lock(mutex_);
  return stopping_ && Clock::now() >= stop_deadline_;
}

bool RecordWriter::take_batch(Link& link) {
  std::vector<std::string> taken;
  {
    std::unique_lock lock(mutex_);
    const auto idle = [&] { return caught_up_ && queue_.empty() && in_hand_ == 0; };
    // Not idle before the catch-up is done or while records wait for a retry, so the thread then
    // goes straight on to store_round, even with an empty queue.
    if (idle()) {
      idle_changed_.notify_all();
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    }
    // After a stop the rounds go on until nothing is left or the deadline has passed.
    if (stopping_ && (idle() || Clock::now() >= stop_deadline_)) return false;
    // Pending records of a failed round count towards the batch: with 480 held and a batch of 500,
    // at most 20 are taken. A full batch takes none and is just tried again.
    while (!queue_.empty() && link.pending.size() + taken.size() < options_.batch) {
      taken.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    // Raised under the same lock as the pops, or wait_idle could see an empty queue and nothing in
    // hand while the files are being read.
    in_hand_ += taken.size();
  }
  std::vector<RecordRow> rows = read_records(taken);
  {
    std::lock_guard lock(mutex_);
    // Refused files will never be stored and leave the count here: 10 taken and 8 rows read take
    // off 2.
    in_hand_ -= taken.size() - rows.size();
  }
  std::move(rows.begin(), rows.end(), std::back_inserter(link.pending));
  return true;
}

bool RecordWriter::store_round(Link& link) {
  try {
    if (!link.store) link.store = std::make_unique<ResultsStore>(url_);
    // A failure during the catch-up leaves caught_up_ false, so the next round goes through the
    // folder again; files stored by then are known by name and skipped.
    if (!caught_up_ && !catch_up(*link.store, link.pending)) return false;  // caught_up_ is written by this thread only
    link.store->store(link.pending);
    if (options_.on_stored) {
      std::vector<std::string> names;
      names.reserve(link.pending.size());
      for (const RecordRow& row : link.pending) names.push_back(row.file_name);
      // Called without the lock and before in_hand_ falls, so wait_idle does not report these
      // records done until the callback has returned. The list is empty when the round held no
      // records.
      options_.on_stored(names);
    }
    {
      std::lock_guard lock(mutex_);
      caught_up_ = true;
      stored_ += link.pending.size();
      in_hand_ -= link.pending.size();
    }
    link.pending.clear();
    if (link.down) {
      common::try_print("Results database back: " + url_.text + "; storing the records that waited");
      if (options_.on_link) options_.on_link(true, {});
    }
    link.down = false;
    link.delay = options_.first_retry;
  } catch (const std::exception& error) {
    link.store.reset();  // the next try connects anew
    // Only the first failure of an outage is reported; `down` keeps the retries quiet.
    if (!link.down) {
      common::try_print("Results database unreachable: " + std::string(error.what()) + "; the records wait in " +
                        options_.record_dir + " and are stored when it is back");
      if (options_.on_link) options_.on_link(false, error.what());
    }
    link.down = true;
    if (wait_retry(link.delay)) return false;
    // With the default options the waits run 500 ms, 1 s, 2 s, 4 s, 8 s, 16 s and then 30 s each,
    // until a success resets them.
    link.delay = std::min(link.delay * 2, options_.max_retry);
  }
  return true;
}

bool RecordWriter::catch_up(ResultsStore& store, const std::vector<RecordRow>& pending) {
  const std::vector<std::string> files = record_files(options_.record_dir);
  for (std::size_t first = 0; first < files.size(); first += options_.batch) {
    // The deadline is looked at between chunks; one already begun is finished.
    if (out_of_time()) return false;
    // 1200 files in batches of 500 make chunks of 500, 500 and 200.
    const auto last = std::min(files.size(), first + options_.batch);
    std::vector<std::string> chunk(files.begin() + first, files.begin() + last);
    {
      // what was submitted meanwhile is stored with its batch
      std::lock_guard lock(mutex_);
      // Compared as path text, so a submitted path matches when it is spelled as the directory
      // listing spells it, such as "./record/a.json".
      const std::unordered_set<std::string> queued(queue_.begin(), queue_.end());
      chunk.erase(
          std::remove_if(chunk.begin(), chunk.end(), [&](const std::string& file) { return queued.count(file) > 0; }),
          chunk.end());
    }
    const std::size_t stored = catch_up_chunk(store, std::move(chunk), pending);
    std::lock_guard lock(mutex_);
    stored_ += stored;
  }
  return true;
}

// Narrows the chunk in three steps, the cheapest first: files stored under their name, records
// waiting in pending, and records whose id the database holds. Gives the number of records that
// were new.
std::size_t RecordWriter::catch_up_chunk(ResultsStore& store, std::vector<std::string> chunk,
                                         const std::vector<RecordRow>& pending) {
  // files stored before are known by name, never read again
  std::vector<std::string> names;
  for (const std::string& file : chunk) names.push_back(file_name(file));
  const auto stored_names = store.stored_files(names);
  chunk.erase(std::remove_if(chunk.begin(), chunk.end(),
                             [&](const std::string& file) { return stored_names.count(file_name(file)) > 0; }),
              chunk.end());
  std::vector<RecordRow> rows = read_records(chunk);
  // Pending records have left the queue, so catch_up's look at the queue cannot find them; they
  // are matched by id.
  const auto in_pending = [&](const RecordRow& row) {
    return std::any_of(pending.begin(), pending.end(),
                       [&](const RecordRow& held) { return held.record_id == row.record_id; });
  };
  rows.erase(std::remove_if(rows.begin(), rows.end(), in_pending), rows.end());
  std::vector<std::string> ids;
  for (const RecordRow& row : rows) ids.push_back(row.record_id);
  const auto stored = store.stored_ids(ids);
  // Puts the rows the database lacks in front and those it has from `known` on: a, b, c with b
  // stored becomes a, c, b.
  const auto known = std::stable_partition(rows.begin(), rows.end(),
                                           [&](const RecordRow& row) { return stored.count(row.record_id) == 0; });
  // stored by a station that kept no file names: named now, for the next start
  store.name_files(std::vector<RecordRow>(std::make_move_iterator(known), std::make_move_iterator(rows.end())));
  // These rows were moved from just above and must go before the rest is stored and counted.
  rows.erase(known, rows.end());
  store.store(rows);
  return rows.size();
}

}  // namespace results
