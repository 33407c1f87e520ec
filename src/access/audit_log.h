#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/audit_event.h"

namespace access_control {

// The audit trail's files: one JSON Lines file a local day,
// DIR/<YYYY-MM-DD>.log, the source the database catches up from.
class AuditLog {
 public:
  explicit AuditLog(std::string dir = "./audit");

  // Appends the event's line to the file of its day and syncs it to the disk
  // (a new file readable by owner and group only); FileError when the line
  // is not surely written.
  void append(const AuditEvent& event);

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::mutex mutex_;  // guards the files: one line at a time, never two interleaved
};

// The event of one log line; none for a line that is no event (too deep,
// no JSON, a member missing or of the wrong kind).
std::optional<AuditEvent> parse_audit_line(std::string_view line);

// The events of every log file of the folder, file by file in date order,
// each file's in its order. A line that is no event (the torn last line of
// a crash) is skipped and counted in `skipped`; a folder that does not exist
// gives none. FileError when a file cannot be read.
std::vector<AuditEvent> read_audit_logs(const std::string& dir, std::size_t* skipped = nullptr);

}  // namespace access_control
