/*
 * Builds the names of record files and puts a record's JSON text on disk under such a name. The
 * two base-name functions make the stem, record_path adds folder and extension, and
 * write_record_file writes a temporary file first and renames it last, so the final name never
 * shows half a record. The functions share no state. A failed write or rename is reported with the
 * final path, not the temporary one.
 */
#include "results/record_file.h"

#include <ctime>
#include <system_error>

#include "common/errors.h"
#include "common/file_util.h"
#include "common/local_time.h"
#include "common/text_util.h"

namespace results {

std::string record_path(std::string_view base_name) {
  return std::string(kRecordDir) + "/" + std::string(base_name) + ".json";
}

std::string report_base_name(std::string_view report_path) {
  // the station's paths separate folders by "//", others by "/" or "\"
  const std::size_t slash = report_path.find_last_of("/\\");
  // One character past the last separator starts the name, so "logs//a.b.html" gives "a.b.html"
  // and, without its last extension, "a.b".
  std::string_view name = slash == std::string_view::npos ? report_path : report_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot in first place does not count as an extension: ".html" stays whole instead of becoming
  // an empty name.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string nomac_base_name(std::string_view batch_sid, int slot, std::chrono::system_clock::time_point start) {
  const std::tm local = common::local_tm(std::chrono::system_clock::to_time_t(start));
  // The remainder keeps the part below a second: 1700000000123 ms gives 123.
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count() % 1000;
  return "FAIL_" + std::string(batch_sid) + "_" + std::to_string(slot) + "_" +
         common::format_text("%04d-%02d-%02d-%02d-%02d-%02d-%03lld", local.tm_year + 1900, local.tm_mon + 1,
                             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms) +
         "_nomac";
}

std::string write_record_file(const std::filesystem::path& workdir, std::string_view base_name,
                              const TestRecord& record) {
  namespace fs = std::filesystem;
  const std::string path = record_path(base_name);
  const fs::path dir = workdir / kRecordDir;
  std::error_code error;
  fs::create_directories(dir, error);
  // Tested before `error`, so that a plain file in the folder's place gets its own message and not
  // the system's general one.
  if (fs::exists(dir) && !fs::is_directory(dir)) {
    throw common::FileError(path, 0, std::string(kRecordDir) + " is not a folder");
  }
  if (error) throw common::FileError(path, 0, "cannot make " + std::string(kRecordDir) + ": " + error.message());

  // in the same folder, so the rename moves no bytes; not "*.json", so no
  // reader of the folder takes it for a record
  const fs::path temporary = dir / ("." + std::string(base_name) + ".json.tmp");
  try {
    common::write_file(temporary.string(), record_text(record));
  } catch (const common::FileError& failed) {
    fs::remove(temporary, error);
    throw common::FileError(path, 0, failed.reason());
  }
  fs::rename(temporary, workdir / path, error);
  if (error) {
    // A second code, because `error` still holds the rename's reason for the message.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw common::FileError(path, 0, "cannot rename the written record into place: " + error.message());
  }
  return path;
}

}  // namespace results
