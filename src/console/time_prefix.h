#pragma once

#include <ctime>
#include <string>

namespace console {

// "[MM:SS]" of a local time: what the print sink puts in front of every
// pane line (the hour is left out).
std::string minute_second_prefix(const std::tm& local);
// The prefix of the current local time.
std::string minute_second_prefix_now();

}  // namespace console
