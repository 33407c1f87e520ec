#pragma once

#include <QTimer>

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

  // Runs `edit` on the window's own faults and hands what `current` then
  // gives to the writer, all under one lock, so that two threads' changes
  // reach it in the order they were made.
  template <typename Edit, typename Current>
  void change_faults(Edit&& edit, Current&& current) {
    std::lock_guard lock(faults_mutex_);
    edit(faults_);
    writer_.set_faults(current(faults_));
  }

  // Takes up the faults a CFX endpoint changes by itself (its broker's).
  QTimer& faults_poll() { return faults_poll_; }

 private:
  results::LiveStateWriter writer_;
  std::mutex faults_mutex_;  // guards faults_ and the hand-over of every fault list
  std::vector<results::LiveFault> faults_;
  QTimer faults_poll_;
};

}  // namespace console
