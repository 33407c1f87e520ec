#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "results/live_state_writer.h"

namespace console {

// What the window tells the line of itself: the live-state writer, and the
// station's faults where no CFX endpoint keeps them.
class WindowLiveState {
 public:
  explicit WindowLiveState(results::LiveStateWriter::Options options) : writer_(std::move(options)) {}

  results::LiveStateWriter& writer() { return writer_; }

  // A fault began (unless one of `code` is active) or ended (any thread);
  // the list goes to the writer under the same lock, so that two threads'
  // changes reach it in the order they were made.
  void fault(const std::string& code, const std::string& text);
  void fault_cleared(const std::string& code);

 private:
  results::LiveStateWriter writer_;
  std::mutex faults_mutex_;  // guards faults_ and the hand-over of each list
  std::vector<results::LiveFault> faults_;
};

}  // namespace console
