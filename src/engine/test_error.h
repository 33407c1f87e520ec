#pragma once

#include <stdexcept>

namespace engine {

// Aborts a slot's test, or the building of its thread, with a short fixed
// reason that the run loop prints.
class TestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace engine
