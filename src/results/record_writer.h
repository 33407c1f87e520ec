#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "results/results_url.h"

namespace results {

class ResultsStore;
struct RecordRow;

// Stores the station's record files in the results database from a thread
// of its own, so that a slow or absent database never holds up a test: the
// files are the source, the thread retries with back-off and, at its start,
// stores every record file of the record directory the database lacks
// (known by name: a stored file is not read again). A file that is no
// record goes to the folder's rejected/ and holds up nothing.
class RecordWriter {
 public:
  struct Options {
    std::string url;  // the results_db setting; empty for the default
    std::string record_dir = "./record";
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds max_retry{30'000};
    std::size_t batch = 500;  // records per transaction
    // The database became reachable again (true) or unreachable (false,
    // with why); on the writer's thread, once per change.
    std::function<void(bool up, const std::string& why)> on_link;
    // The file names of submitted records just stored (writer's thread).
    std::function<void(const std::vector<std::string>& names)> on_stored;
  };

  // Starts the thread; StoreError at once for a URL that is not one.
  explicit RecordWriter(Options options);
  // Stops as stop() does with its default bound.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Queues a record file; takes only the queue's lock.
  void submit(const std::string& path);

  // Takes no more records, stores what it can within `bound` and ends the
  // thread; gives how many queued records stayed unstored (their files
  // remain, the next start stores them).
  std::size_t stop(std::chrono::milliseconds bound = std::chrono::seconds(5));

  // Waits until the start-up catch-up and every record submitted so far are
  // done with; false when `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);

  // Records stored so far, the catch-up's included.
  std::uint64_t stored_count() const;

 private:
  struct Link;
  void run();
  bool out_of_time() const;
  // Waits for submitted records and reads them into the link's pending;
  // false when the thread is to end.
  bool take_batch(Link& link);
  // Connects, catches up and stores what is pending; false when the thread is to end.
  bool store_round(Link& link);
  // Record files of earlier runs the database lacks; false when a stop's
  // bound cut it short.
  bool catch_up(ResultsStore& store, const std::vector<RecordRow>& pending);
  std::size_t catch_up_chunk(ResultsStore& store, std::vector<std::string> chunk,
                             const std::vector<RecordRow>& pending);
  bool wait_retry(std::chrono::milliseconds delay);

  const Options options_;
  const ResultsUrl url_;
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::condition_variable idle_changed_;
  std::deque<std::string> queue_;
  std::size_t in_hand_ = 0;  // records taken from the queue, not yet stored
  bool caught_up_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point stop_deadline_;
  std::uint64_t stored_ = 0;
  std::thread thread_;  // last: it starts with every member above made
};

}  // namespace results
