/*
 * Turns a sequence number and kind into a file name and back, writes message files so that they
 * appear whole under their final name, and sets aside files that cannot be sent. The name alone
 * carries order and kind, so an index can be rebuilt from a folder listing. Writing reports
 * failure by throwing, while moving to the rejected folder reports it on the console.
 */
#include "cfx/outbox_files_p.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/console_print.h"
#include "common/errors.h"
#include "common/file_util.h"
#include "common/input_file.h"

namespace cfx {

namespace {

constexpr std::size_t kSequenceDigits = 20;  // every std::uint64_t, so names sort as numbers
constexpr std::array<std::pair<MessageKind, std::string_view>, 3> kKindNames{
    {{MessageKind::heartbeat, "heartbeat"}, {MessageKind::station, "station"}, {MessageKind::test, "test"}}};

std::string_view kind_name(MessageKind kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "test";
}

}  // namespace

std::string outbox_file_name(std::uint64_t sequence, MessageKind kind) {
  std::string digits = std::to_string(sequence);
  // 42 has two digits and gets 18 zeros before it. The subtraction cannot wrap, as no
  // std::uint64_t has more than 20 digits.
  return std::string(kSequenceDigits - digits.size(), '0') + digits + "." + std::string(kind_name(kind)) + ".json";
}

std::optional<OutboxName> parse_outbox_file_name(std::string_view name) {
  OutboxName parsed;
  constexpr std::string_view kTemporary = ".tmp";
  if (name.size() > kTemporary.size() && name.substr(name.size() - kTemporary.size()) == kTemporary) {
    parsed.temporary = true;
    name.remove_suffix(kTemporary.size());
  }
  // Also guards the indexing below: at least one character must follow the 20 digits and the dot.
  if (name.size() <= kSequenceDigits + 1 || name[kSequenceDigits] != '.') return std::nullopt;
  for (std::size_t i = 0; i < kSequenceDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(name[i] - '0');
    // Twenty digits can exceed the type, so this tests before multiplying. For
    // 18446744073709551616 the last step has 1844674407370955161 against a limit of
    // 1844674407370955160 and is refused; with a final 5 it passes.
    if (parsed.sequence > (UINT64_MAX - digit) / 10) return std::nullopt;
    parsed.sequence = parsed.sequence * 10 + digit;
  }
  const std::string_view rest = name.substr(kSequenceDigits + 1);
  for (const auto& [kind, kind_text] : kKindNames) {
    if (rest.size() == kind_text.size() + 5 && rest.substr(0, kind_text.size()) == kind_text &&
        rest.substr(kind_text.size()) == ".json") {
      parsed.kind = kind;
      return parsed;
    }
  }
  return std::nullopt;
}

void write_outbox_file(const std::filesystem::path& dir, const std::string& name, std::string_view bytes) {
  const std::filesystem::path final_path = dir / name;
  const std::string temporary = (dir / (name + ".tmp")).string();
  const int fd = common::open_output_file(temporary);
  try {
    common::write_all(fd, temporary, bytes.data(), bytes.size());
    // Synced before the rename, or a crash could leave the final name on a file whose bytes never
    // reached the disk.
    if (::fsync(fd) != 0) throw common::FileError(temporary, 0, std::strerror(errno));
  } catch (...) {
    common::close_output_file(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // A failed close counts as a failed write, and the rename is then not tried.
  if (!common::close_output_file(fd) || ::rename(temporary.c_str(), final_path.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw common::FileError(final_path.string(), 0, std::strerror(error));
  }
  common::sync_folder(dir);
}

void move_to_rejected(const std::filesystem::path& file, const std::string& why) {
  const std::filesystem::path rejected = file.parent_path().parent_path() / "rejected";
  std::error_code error;
  std::filesystem::create_directories(rejected, error);
  std::filesystem::path target = rejected / file.filename();
  // A rename would replace a file of the same name, so a second "x.json" becomes "x.json.1" and a
  // third "x.json.2".
  for (int n = 1; std::filesystem::exists(target, error); ++n)
    target = rejected / (file.filename().string() + "." + std::to_string(n));
  std::filesystem::rename(file, target, error);
  if (error) {
    // left where it is for a look, and out of the index all the same
    common::try_print("CFX outbox: " + file.string() + " " + why + "; it could not be moved to " + rejected.string() +
                      " (" + error.message() + ") and is skipped");
    return;
  }
  common::try_print("CFX outbox: " + file.string() + " " + why + "; moved to " + target.string());
}

}  // namespace cfx
