#include "engine/verdict_counter.h"

namespace engine {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool VerdictCounter::line(std::string_view text) {
  // no module answered, or the station could not test one: no module to count
  if (ends_with(text, "--<sync fail>--") || ends_with(text, "--<disk full>--")) no_module_ = true;
  if (ends_with(text, "[state]idle clear")) no_module_ = false;
  const bool pass = ends_with(text, "[state]pass");
  if (!pass && !(ends_with(text, "[state]fail") && !no_module_)) return false;
  ++tested_;
  if (pass) ++passed_;
  return true;
}

}  // namespace engine
