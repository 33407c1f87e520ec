#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cfx/message.h"

namespace cfx {

// The largest file the outbox takes up: a UnitsTested of a module with every
// RF figure is some kilobytes, so anything near this is no message of ours.
inline constexpr std::uintmax_t kMaxOutboxFile = 16u << 20;

// What an outbox file's name says: "00000000000000000042.test.json", and
// the same with ".tmp" while it is written.
struct OutboxName {
  std::uint64_t sequence = 0;
  MessageKind kind = MessageKind::test;
  bool temporary = false;
};

std::string outbox_file_name(std::uint64_t sequence, MessageKind kind);
std::optional<OutboxName> parse_outbox_file_name(std::string_view name);

// Writes the file whole: a temporary file beside it, synced, renamed into
// place, and the folder synced, so a crash leaves the old state or the new
// one. Throws common::FileError.
void write_outbox_file(const std::filesystem::path& dir, const std::string& name, std::string_view bytes);

// Moves a file that is no message, or that the broker refused, into the
// rejected folder beside the outbox and names it on the console, so it holds
// up nothing and is kept for a look.
void move_to_rejected(const std::filesystem::path& file, const std::string& why);

}  // namespace cfx
