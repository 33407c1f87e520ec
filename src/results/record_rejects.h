#pragma once

#include <string>

namespace results {

// The folder beside the record files where those that cannot be read as
// records go, so that no later catch-up or import reads them again.
inline constexpr char kRejectedDir[] = "rejected";

// Moves the record file at `path` into the rejected folder of its own folder
// and writes "<name>.why" beside it holding `reason`. Gives where it went,
// "moved to DIR/rejected/NAME", or why it stayed where it is.
std::string reject_record_file(const std::string& path, const std::string& reason);

}  // namespace results
