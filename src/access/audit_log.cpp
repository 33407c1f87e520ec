/*
 * Keeps the audit trail as text files with one JSON event a line. append picks the file by the
 * event's own date, writes the line under the mutex and returns only after it is synced. Reading
 * goes the other way: read_audit_logs walks the files in date order and hands each line to
 * parse_audit_line.
 */
#include "access/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/errors.h"
#include "common/file_util.h"
#include "common/json_depth.h"

namespace access_control {

namespace {

// A day's events stay far below this; a larger file is no log of ours.
constexpr std::uintmax_t kMaxLogFile = 256u << 20;

[[noreturn]] void fail(const std::string& path, int error) {
  throw common::FileError(path, 0, std::strerror(error));
}

// The local date of an event, from its own time, so that a line and its
// file agree even across midnight.
std::string day_of(const AuditEvent& event) {
  // "2024-05-06T14:03:59.000+02:00" gives "2024-05-06". The text becomes a file name, so nothing
  // but digits and dashes in this shape is let through.
  const std::string date = event.time.substr(0, 10);
  const bool valid = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                     std::all_of(date.begin(), date.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
  if (!valid) throw common::FileError(event.time, 0, "the event's time is no ISO 8601 date");
  return date;
}

}  // namespace

AuditLog::AuditLog(std::string dir) : dir_(std::move(dir)) {}

void AuditLog::append(const AuditEvent& event) {
  // dump escapes line ends inside texts, so an event stays on one line whatever its fields hold.
  const std::string line = event_json(event).dump() + "\n";
  const std::string path = (std::filesystem::path(dir_) / (day_of(event) + ".log")).string();
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code error;
  if (std::filesystem::create_directories(dir_, error)) common::sync_folder(dir_);
  if (error) throw common::FileError(dir_, 0, error.message());
  bool created = false;
  // Tried without O_CREAT first, to know whether this call makes the file: only then are its mode
  // set and the folder synced. Should another process create it between the two calls, O_EXCL
  // fails with EEXIST and the file is opened as an existing one.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) fail(path, errno);
  // the umask may take bits away, never add them: set them as meant
  bool written = !created || ::fchmod(fd, 0640) == 0;
  std::size_t done = 0;
  while (written && done < line.size()) {
    // write may take only part of the line, so the loop goes on from what is done. A call
    // interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  // Saved before close, which may overwrite errno.
  const int why = errno;
  ::close(fd);
  if (!written) fail(path, why ? why : EIO);
  // Syncing a file does not cover its entry in the folder, so a new file needs this as well.
  if (created) common::sync_folder(dir_);
}

// The depth is checked before the parser builds anything. Only std::invalid_argument is caught,
// the type event_from_json uses for a bad member.
std::optional<AuditEvent> parse_audit_line(std::string_view line) {
  if (common::json_too_deep_line(line) != 0) return std::nullopt;
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(line, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  try {
    return event_from_json(json);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::vector<AuditEvent> read_audit_logs(const std::string& dir, std::size_t* skipped) {
  std::vector<std::string> files;
  std::error_code error;
  if (!std::filesystem::exists(dir, error)) return {};
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".log") files.push_back(it->path().string());
  }
  if (error) throw common::FileError(dir, 0, error.message());
  // A folder is listed in no particular order; names of the form YYYY-MM-DD sort as text in date
  // order.
  std::sort(files.begin(), files.end());
  std::vector<AuditEvent> events;
  std::size_t bad = 0;
  for (const std::string& file : files) {
    std::istringstream lines(common::read_file(file, kMaxLogFile));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      if (std::optional<AuditEvent> event = parse_audit_line(line)) {
        events.push_back(std::move(*event));
      } else {
        ++bad;
      }
    }
  }
  if (skipped) *skipped = bad;
  return events;
}

}  // namespace access_control
