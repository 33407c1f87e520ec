#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cfx/message.h"

namespace cfx {

// One message waiting in the outbox.
struct OutboxEntry {
  std::uint64_t sequence = 0;  // the order of sending
  MessageKind kind = MessageKind::test;
  std::string subject;  // "<Source>.<MessageName>"
  std::string body;     // the envelope as UTF-8 JSON, exactly as sent
};

// What a put had to do to keep the outbox within its bound.
struct PutOutcome {
  std::size_t dropped_heartbeats = 0;
  std::size_t dropped_station = 0;
  bool over_bound = false;  // only a module's messages are left and it still does not fit
};

// The messages not yet settled by the broker, each a whole file in one
// folder (./cfx/outbox): written before the station goes on, removed when the
// broker has accepted it, so that no restart or outage loses or reorders one.
// Thread-safe.
class Outbox {
 public:
  // Makes the folder when it is missing and takes up what earlier runs left,
  // in their order; throws common::FileError when the folder cannot be made
  // or read.
  Outbox(std::filesystem::path dir, std::uintmax_t max_bytes);

  // Writes the message (a temporary file, synced, renamed into place) before
  // it returns, making room as MessageKind says; throws common::FileError
  // when it cannot be written.
  PutOutcome put(MessageKind kind, const std::string& subject, const std::string& body);

  // Up to `limit` messages after `after`, oldest first.
  std::vector<OutboxEntry> next(std::uint64_t after, std::size_t limit) const;
  // The broker settled it: its file goes.
  void remove(std::uint64_t sequence);
  // The broker refused it for good: its file goes to the rejected folder
  // beside the outbox, and the console names it.
  void reject(std::uint64_t sequence, const std::string& why);

  std::size_t size() const;
  std::uintmax_t bytes() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  // What the index keeps of a file; its body stays on disk.
  struct Held {
    MessageKind kind;
    std::string subject;
    std::uintmax_t bytes;
  };

  void take_up_files();
  // Drops the oldest message of `kind`; false when there is none.
  bool drop_oldest(MessageKind kind);
  void erase_file(std::map<std::uint64_t, Held>::iterator held);

  const std::filesystem::path dir_;
  const std::uintmax_t max_bytes_;
  mutable std::mutex mutex_;  // guards the index of the files: held_, last_sequence_, bytes_
  std::map<std::uint64_t, Held> held_;
  std::uint64_t last_sequence_ = 0;
  std::uintmax_t bytes_ = 0;
};

}  // namespace cfx
