#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "results/results_url.h"

namespace results {

class ResultsStore;
struct TestRecord;

// The failing steps of a test the station refused before testing anything:
// such a test is no attempt and counts in no module's yield.
inline constexpr const char* kRefusalKeys[] = {"RETEST LIMIT FIELDS:", "MES CHECK FIELDS:"};
bool is_refusal(const std::optional<std::string>& failing_key);

// A module as the records' columns name it: a test counts for it when
// either matches.
struct ModuleKeys {
  std::optional<std::string> mac;
  std::optional<std::string> serial_number;  // the column's text
};
ModuleKeys module_keys(const TestRecord& record);
// The serial number column as a module's name: the status store's empty
// text, which every slot holds until a line controller sets one, names none.
std::optional<std::string> module_serial(const std::optional<std::string>& serial_column);

// The ids of the module's stored tests, refusals left out, whichever
// station stored them; StoreError when the database fails.
std::unordered_set<std::string> stored_attempts(ResultsStore& store, const ModuleKeys& keys);

// Asks the results database for a module's tests on a thread and
// connection of its own, so that the slot asking waits at most a bound
// however slow or far away the database is.
class AttemptLookup {
 public:
  explicit AttemptLookup(ResultsUrl url);
  // Waits for a lookup in flight (its connection has time limits).
  ~AttemptLookup();
  AttemptLookup(const AttemptLookup&) = delete;
  AttemptLookup& operator=(const AttemptLookup&) = delete;

  // stored_attempts of the module (any thread); nothing when the database
  // failed or gave no answer within `bound`.
  std::optional<std::unordered_set<std::string>> stored(const ModuleKeys& keys, std::chrono::milliseconds bound);

 private:
  struct Request;
  void run();

  const ResultsUrl url_;
  std::mutex mutex_;  // guards queue_, stopping_ and every Request's answer
  std::condition_variable wake_;
  std::condition_variable answered_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts with every member above made
};

}  // namespace results
