#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "common/ordered_map.h"
#include "engine/testflow.h"

namespace engine {

// A map the console replaces whole while slot threads read it: a reader
// keeps the version it took, so it never sees an entry half rewritten.
template <typename T>
class SharedSnapshot {
 public:
  explicit SharedSnapshot(T initial = {}) : current_(std::make_shared<const T>(std::move(initial))) {}

  std::shared_ptr<const T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  void replace(T next) {
    auto made = std::make_shared<const T>(std::move(next));
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(made);
  }

 private:
  mutable std::mutex mutex_;  // guards current_ (the pointer, not the map it points to)
  std::shared_ptr<const T> current_;
};

using SharedSettings = SharedSnapshot<common::Settings>;
using SharedTestFlow = SharedSnapshot<TestFlowDict>;

}  // namespace engine
