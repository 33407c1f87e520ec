/*
 * Keeps an index in memory, ordered by sequence number, of message files in one folder, while the
 * bodies stay on disk. The constructor rebuilds that index from the files it finds; after that a
 * put writes the file first and indexes it second. A sender walks the index with next() and
 * settles each entry with remove() or reject(), and bytes_ follows every entry that comes or goes.
 * One mutex guards the index, and the private helpers rely on their caller holding it, or on
 * running inside the constructor.
 */
#include "cfx/outbox.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "cfx/envelope.h"
#include "cfx/outbox_files_p.h"
#include "common/errors.h"
#include "common/file_util.h"
#include "common/json_depth.h"

namespace cfx {

namespace {

// Gives the folder without a trailing slash or dot: "cfx/outbox/." becomes "cfx/outbox".
// move_to_rejected climbs two parents from a file, so a dot left in the path would put the
// rejected folder inside the outbox.
std::filesystem::path folder_of(std::filesystem::path dir) {
  dir = dir.lexically_normal();
  return dir.has_filename() ? dir : dir.parent_path();
}

// The subject of a file an earlier run left, or why it is no message.
std::string subject_of_file(const std::string& text, std::string& why) {
  if (const int line = common::json_too_deep_line(text)) {
    why = "nests too deep (line " + std::to_string(line) + ")";
    return {};
  }
  const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    why = "is no JSON";
    return {};
  }
  try {
    return subject_of(json);
  } catch (const nlohmann::json::exception&) {
    why = "is no CFX envelope (Source and MessageName)";
    return {};
  }
}

}  // namespace

Outbox::Outbox(std::filesystem::path dir, std::uintmax_t max_bytes)
    : dir_(folder_of(std::move(dir))), max_bytes_(max_bytes) {
  std::error_code error;
  std::filesystem::create_directories(dir_, error);
  if (error || !std::filesystem::is_directory(dir_))
    throw common::FileError(dir_.string(), 0,
                            "cannot make the outbox folder: " + (error ? error.message() : "not a folder"));
  take_up_files();
}

void Outbox::take_up_files() {
  std::error_code error;
  std::filesystem::directory_iterator it(dir_, error);
  if (error) throw common::FileError(dir_.string(), 0, "cannot read the outbox folder: " + error.message());
  // The folder is listed in no particular order; the map sorts the entries by sequence.
  for (const auto& item : it) {
    if (!item.is_regular_file(error)) continue;
    const std::filesystem::path file = item.path();
    const auto name = parse_outbox_file_name(file.filename().string());
    if (name && name->temporary) {
      // a write a crash cut short: the message was never handed over
      std::filesystem::remove(file, error);
      continue;
    }
    if (!name) {
      move_to_rejected(file, "is no message of the outbox (its name)");
      continue;
    }
    std::string why;
    std::string subject;
    try {
      subject = subject_of_file(common::read_file(file.string(), kMaxOutboxFile), why);
    } catch (const common::FileError& e) {
      why = "cannot be read: " + e.reason();
    }
    if (subject.empty()) {
      move_to_rejected(file, why);
      continue;
    }
    // A size that cannot be read counts as 0 in both the entry and the total, so erasing the entry
    // later subtracts just what was added.
    const auto bytes = item.file_size(error);
    held_[name->sequence] = Held{name->kind, std::move(subject), error ? 0 : bytes};
    bytes_ += error ? 0 : bytes;
    // New numbers go on after the highest one taken up; a folder with no messages starts again at
    // 1.
    last_sequence_ = std::max(last_sequence_, name->sequence);
  }
}

PutOutcome Outbox::put(MessageKind kind, const std::string& subject, const std::string& body) {
  std::lock_guard lock(mutex_);
  PutOutcome outcome;
  // Heartbeats go first, then station messages, oldest first within each kind. With a bound of
  // 100, 90 held and a body of 20, dropping a heartbeat of 15 leaves 75 + 20 = 95, which fits.
  // When neither kind is left, the message is written all the same and over_bound tells the
  // caller.
  while (bytes_ + body.size() > max_bytes_) {
    if (drop_oldest(MessageKind::heartbeat)) {
      ++outcome.dropped_heartbeats;
    } else if (drop_oldest(MessageKind::station)) {
      ++outcome.dropped_station;
    } else {
      outcome.over_bound = true;
      break;
    }
  }
  // If the write throws, last_sequence_ and held_ are unchanged, so the next put uses this number
  // again.
  const std::uint64_t sequence = last_sequence_ + 1;
  write_outbox_file(dir_, outbox_file_name(sequence, kind), body);
  // numbered only once written, so the sender never sees a gap it could skip
  last_sequence_ = sequence;
  held_[sequence] = Held{kind, subject, body.size()};
  bytes_ += body.size();
  return outcome;
}

bool Outbox::drop_oldest(MessageKind kind) {
  // The map runs in ascending sequence, so the first match is the oldest.
  const auto oldest =
      std::find_if(held_.begin(), held_.end(), [kind](const auto& held) { return held.second.kind == kind; });
  if (oldest == held_.end()) return false;
  erase_file(oldest);
  return true;
}

void Outbox::erase_file(std::map<std::uint64_t, Held>::iterator held) {
  ::unlink((dir_ / outbox_file_name(held->first, held->second.kind)).c_str());
  bytes_ -= held->second.bytes;
  held_.erase(held);
}

std::vector<OutboxEntry> Outbox::next(std::uint64_t after, std::size_t limit) const {
  std::vector<OutboxEntry> entries;
  {
    std::lock_guard lock(mutex_);
    // upper_bound leaves out `after` itself: with 3, 5 and 8 held, after = 3 and limit = 2 give 5
    // and 8. The result may be shorter than the limit when a file has gone by the time it is read.
    for (auto it = held_.upper_bound(after); it != held_.end() && entries.size() < limit; ++it)
      entries.push_back(OutboxEntry{it->first, it->second.kind, it->second.subject, {}});
  }
  // read outside the lock, so that a put never waits for the sender's reads
  std::vector<OutboxEntry> read;
  read.reserve(entries.size());
  for (auto& entry : entries) {
    try {
      entry.body = common::read_file((dir_ / outbox_file_name(entry.sequence, entry.kind)).string(), kMaxOutboxFile);
      read.push_back(std::move(entry));
    } catch (const common::FileError&) {
      // dropped for room since the index was read
    }
  }
  return read;
}

void Outbox::remove(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  // The entry may be gone already, since a put can drop a message the sender still has in hand.
  const auto held = held_.find(sequence);
  if (held != held_.end()) erase_file(held);
}

void Outbox::reject(std::uint64_t sequence, const std::string& why) {
  std::lock_guard lock(mutex_);
  const auto held = held_.find(sequence);
  if (held == held_.end()) return;
  // Not erase_file, which would unlink the file instead of keeping it. The entry leaves the index
  // whether or not the move succeeds.
  move_to_rejected(dir_ / outbox_file_name(held->first, held->second.kind), why);
  bytes_ -= held->second.bytes;
  held_.erase(held);
}

std::size_t Outbox::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::uintmax_t Outbox::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace cfx
