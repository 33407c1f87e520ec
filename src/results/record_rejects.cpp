#include "results/record_rejects.h"

#include <filesystem>
#include <system_error>

#include "common/errors.h"
#include "common/file_util.h"

namespace results {

namespace fs = std::filesystem;

namespace {

// A name in `dir` that no earlier rejected file holds: a rejected file is
// evidence, so a later one of the same name must not replace it.
fs::path free_name(const fs::path& dir, const fs::path& name) {
  fs::path target = dir / name;
  std::error_code error;
  for (int n = 1; fs::exists(fs::symlink_status(target, error)) && n < 1000; ++n) {
    target = dir / (name.string() + "." + std::to_string(n));
  }
  return target;
}

}  // namespace

std::string reject_record_file(const std::string& path, const std::string& reason) {
  const fs::path file(path);
  const fs::path dir = file.parent_path() / kRejectedDir;
  std::error_code error;
  fs::create_directories(dir, error);
  const fs::path target = free_name(dir, file.filename());
  if (!error) fs::rename(file, target, error);
  if (error) {
    return "left in place, cannot move it to " + dir.string() + ": " + error.message();
  }
  try {
    common::write_file(target.string() + ".why", reason + "\n");
  } catch (const common::FileError&) {
    // the caller's line still says why
  }
  return "moved to " + target.string();
}

}  // namespace results
