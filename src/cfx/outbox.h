#pragma once

#include <cstdint>
#include <filesystem>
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

  std::size_t size() const;
  std::uintmax_t bytes() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  const std::filesystem::path dir_;
  const std::uintmax_t max_bytes_;
  mutable std::mutex mutex_;  // guards the index of the files
};

}  // namespace cfx
