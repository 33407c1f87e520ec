// Any bytes as a record file, read as the station reads one: an orderly
// FileError, or a record whose file form reads back to the same record.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/errors.h"
#include "common/file_util.h"
#include "results/test_record.h"

namespace {

// The reader takes a path: every input goes through one scratch file,
// removed when the fuzzer ends.
struct ScratchFile {
  ~ScratchFile() { std::remove(path.c_str()); }
  std::string path = "/tmp/kav-record-fuzz-" + std::to_string(getpid()) + ".json";
};

const std::string& scratch_path() {
  static const ScratchFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_path();
  common::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
  results::TestRecord record;
  try {
    record = results::read_record_file(path);
  } catch (const common::FileError&) {
    return 0;
  }
  const std::string text = results::record_text(record);
  common::write_file(path, text);
  try {
    if (results::record_text(results::read_record_file(path)) != text) std::abort();
  } catch (const common::FileError&) {
    std::abort();
  }
  return 0;
}
