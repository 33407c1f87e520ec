// A working directory that runs out of room: a station fault, not a
// module's. Good modules are not failed, a slot does not start a test while
// the disk is short of min_free_mb, and the records that found no room are
// written once it has some.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/file_util.h"
#include "common/text_util.h"
#include "engine/disk_room.h"
#include "engine/test_error.h"
#include "modsim/scenario.h"
#include "results/record_file.h"
#include "results/test_record.h"
#include "slot_rig.h"
#include "support/emulated_line.h"
#include "support/station_workdir.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A small tmpfs of its own, for as long as it lives; not there where this
// process may not mount.
class SmallDisk {
 public:
  explicit SmallDisk(const char* size) : path_(dir_.path() / "disk") {
    fs::create_directory(path_);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const fs::path& path() const { return path_; }

  // Writes a file until the disk takes no more.
  void fill() const {
    std::ofstream out(path_ / "filler", std::ios::binary);
    const std::string chunk(64 * 1024, 'f');
    while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
    }
  }
  void make_room() const { fs::remove(path_ / "filler"); }

 private:
  testsupport::TempDir dir_;
  fs::path path_;
  bool mounted_ = false;
  std::string why_;
};

// The log files of the tests so far (not the reports).
std::size_t logs_made(const fs::path& dir) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir / "logs", error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().parent_path().filename() != "report") ++count;
  }
  return count;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + testsupport::within(timeout);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void add_min_free_mb(const fs::path& workdir, const std::string& megabytes) {
  const fs::path dut_config = workdir / "config" / "dutConfig";
  std::ifstream in(dut_config, std::ios::binary);
  const std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  common::write_file(dut_config.string(), common::replace_all(settings, "[common_conf]\n",
                                                              "[common_conf]\nmin_free_mb = " + megabytes + "\n"));
}

std::vector<results::TestRecord> records_in(const fs::path& dir) {
  std::vector<results::TestRecord> records;
  if (!fs::is_directory(dir / "record")) return records;
  for (const auto& entry : fs::directory_iterator(dir / "record")) {
    if (entry.path().extension() == ".json") records.push_back(results::read_record_file(entry.path().string()));
  }
  return records;
}

TEST(SlotThreadDiskFull, GoodModulesPassAndTheirRecordsArriveOnceThereIsRoom) {
  SmallDisk disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs of our own here (" << disk.why() << ")";
  modsim::SlotSpec queue{{modsim::default_module("KAV200-L7", "", 1, 1), modsim::default_module("KAV200-L7", "", 1, 2),
                          modsim::default_module("KAV200-L7", "", 1, 3)}};
  queue.insert_pause = 300ms;
  testrig::EmulatedLine line(queue);
  testrig::StationWorkdir source(line.part());
  source.slot(1, {line.port()}).auto_start(true).write();
  fs::copy(source.path(), disk.path(), fs::copy_options::recursive);
  add_min_free_mb(disk.path(), "2");

  std::mutex rfmutex;
  slotrig::Slot slot(disk.path(), 1, rfmutex);
  slot.thread->start();
  ASSERT_TRUE(slot.window.wait_for("[state]pass", 60s)) << slot.window.text();
  // the disk fills while the second module is tested, after its log is made
  ASSERT_TRUE(wait_until([&] { return logs_made(disk.path()) == 2; }, 60s));
  disk.fill();
  ASSERT_TRUE(slot.window.wait_for("--<disk full>--", 60s)) << slot.window.text();
  std::this_thread::sleep_for(1500ms);  // no test starts meanwhile

  EXPECT_EQ(slot.window.count("[state]pass"), 2u) << slot.window.text();
  EXPECT_EQ(slot.window.count("[state]idle clear"), 2u) << slot.window.text();
  EXPECT_EQ(records_in(disk.path()).size(), 1u);
  EXPECT_EQ(slot.window.records().size(), 1u);
  const std::vector<std::string> faults = slot.window.faults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].rfind("1:the disk is full: 0 MB free in ", 0), 0u) << faults[0];
  const std::vector<std::string> lines = slot.window.lines();
  const auto full = std::find(lines.begin(), lines.end(), "--<disk full>--");
  ASSERT_NE(full, lines.end());
  EXPECT_EQ(*(full - 1), faults[0].substr(2));
  ASSERT_NE(full + 1, lines.end());
  EXPECT_EQ(*(full + 1), "[state]fail");  // the status service reads FAIL for the slot

  disk.make_room();
  ASSERT_TRUE(slot.window.wait_for("[state]pass", 60s, 3)) << slot.window.text();
  Q_EMIT slot.thread->SIGNAL_STOP();
  ASSERT_TRUE(slot.thread->wait(static_cast<unsigned long>(testsupport::within(30s).count())));

  const std::vector<results::TestRecord> records = records_in(disk.path());
  ASSERT_EQ(records.size(), 3u);
  for (const results::TestRecord& record : records) EXPECT_EQ(record.verdict, results::Verdict::pass);
  EXPECT_EQ(slot.window.records().size(), 3u);
  EXPECT_EQ(slot.window.count("[state]fail"), 1u) << slot.window.text();
}

// The disk fills before the module's log can be made: the station's fault,
// so the module is not judged (ERROR, not FAIL), and its record waits for room.
TEST(SlotThreadDiskFull, NoRoomForTheLogIsNoModulesFailure) {
  SmallDisk disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs of our own here (" << disk.why() << ")";
  modsim::ModuleSpec module = modsim::default_module("KAV200-L7", "", 1, 1);
  module.stay_in = true;
  auto line = std::make_unique<testrig::EmulatedLine>(module);
  testrig::StationWorkdir source(line->part());
  source.slot(1, {line->port()}).write();
  fs::copy(source.path(), disk.path(), fs::copy_options::recursive);
  add_min_free_mb(disk.path(), "0");  // no look before the test: it starts on a disk with room
  std::mutex rfmutex;
  slotrig::Slot slot(disk.path(), 1, rfmutex);
  slot.thread->start();
  ASSERT_TRUE(slot.window.wait_for("[state]sync", 10s));
  disk.fill();
  ASSERT_TRUE(slot.window.wait_for("[state]fail", 30s)) << slot.window.text();
  EXPECT_EQ(slot.window.count("general log fail"), 0u) << slot.window.text();
  EXPECT_EQ(slot.window.count("--<chip check fail>--"), 0u) << slot.window.text();
  const std::vector<std::string> lines = slot.window.lines();
  const auto fail = std::find(lines.begin(), lines.end(), "[state]fail");
  EXPECT_EQ((fail - 1)->rfind("the disk is full: 0 MB free in ", 0), 0u) << slot.window.text();
  EXPECT_TRUE(records_in(disk.path()).empty());

  disk.make_room();
  line.reset();  // taken out: the removal wait ends, and so does the thread
  ASSERT_TRUE(slot.thread->wait(static_cast<unsigned long>(testsupport::within(30s).count())));
  const std::vector<results::TestRecord> records = records_in(disk.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].verdict, results::Verdict::error);
  ASSERT_TRUE(records[0].failing_step);
  EXPECT_EQ(records[0].failing_step->message.rfind("the disk is full: ", 0), 0u);
  EXPECT_EQ(slot.window.records().size(), 1u);
}

// A record that found no room outlives its slot thread: the next thread of
// the working directory writes it once there is room.
TEST(SlotThreadDiskFull, WaitingRecordOutlivesItsThread) {
  SmallDisk disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs of our own here (" << disk.why() << ")";
  testrig::EmulatedLine line(modsim::SlotSpec{{modsim::default_module("KAV200-L7", "", 1, 1)}});
  testrig::StationWorkdir source(line.part());
  source.slot(1, {line.port()}).write();
  fs::copy(source.path(), disk.path(), fs::copy_options::recursive);
  add_min_free_mb(disk.path(), "2");
  std::mutex rfmutex;
  {
    slotrig::Slot slot(disk.path(), 1, rfmutex);
    slot.thread->start();
    ASSERT_TRUE(wait_until([&] { return logs_made(disk.path()) == 1; }, 60s));
    disk.fill();
    ASSERT_TRUE(slot.thread->wait(static_cast<unsigned long>(testsupport::within(60s).count())));
    EXPECT_EQ(slot.window.count("[state]pass"), 1u) << slot.window.text();
    EXPECT_TRUE(slot.window.records().empty());
  }
  EXPECT_TRUE(records_in(disk.path()).empty());

  disk.make_room();
  // the module is out: this thread's test finds none, its start writes the record
  slotrig::Slot slot(disk.path(), 1, rfmutex);
  slot.thread->start();
  ASSERT_TRUE(slot.thread->wait(static_cast<unsigned long>(testsupport::within(60s).count())));
  const std::vector<results::TestRecord> records = records_in(disk.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].verdict, results::Verdict::pass);
  EXPECT_EQ(slot.window.records().size(), 1u);
}

TEST(SlotThreadDiskFull, StopEndsTheWaitForRoom) {
  testrig::EmulatedLine line(modsim::default_module("KAV200-L7", "", 1, 1));
  testrig::StationWorkdir workdir(line.part());
  workdir.slot(1, {line.port()}).write();
  add_min_free_mb(workdir.path(), "1000000000000");  // more than any disk has free
  std::mutex rfmutex;
  slotrig::Slot slot(workdir, 1, rfmutex);
  slot.thread->start();
  ASSERT_TRUE(slot.window.wait_for("--<disk full>--", 10s)) << slot.window.text();
  Q_EMIT slot.thread->SIGNAL_STOP();
  ASSERT_TRUE(slot.thread->wait(static_cast<unsigned long>(testsupport::within(5s).count())));
  EXPECT_EQ(slot.window.count("[state]idle clear"), 0u) << slot.window.text();
  EXPECT_FALSE(line.module().wait_for("reset", 0ms));  // the module was never touched
  EXPECT_FALSE(fs::exists(workdir.path() / "logs"));
}

TEST(DiskRoom, MinFreeMbSetting) {
  struct Case {
    const char* line;                         // in common_conf, or none
    std::optional<std::uintmax_t> megabytes;  // none: refused
  };
  const Case cases[] = {
      {nullptr, 256},        {"", 256}, {"0", 0}, {"1024", 1024}, {"-1", std::nullopt}, {"1.5", std::nullopt},
      {"lots", std::nullopt}};
  for (const Case& c : cases) {
    common::Settings settings;
    settings["common_conf"];
    if (c.line) settings["common_conf"].set("min_free_mb", c.line);
    if (c.megabytes) {
      EXPECT_EQ(engine::min_free_mb(settings), *c.megabytes) << (c.line ? c.line : "none");
    } else {
      EXPECT_THROW(engine::min_free_mb(settings), engine::TestError) << c.line;
    }
  }
}

// A record that a full disk refuses says so, not "write error".
TEST(DiskRoom, FullDiskIsNamedAsSuch) {
  SmallDisk disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs of our own here (" << disk.why() << ")";
  disk.fill();
  try {
    results::write_record_file(disk.path(), "PASS_B01_240AC4010001_2024-05-06-14-03-59", results::TestRecord{});
    FAIL() << "written on a full disk";
  } catch (const common::FileError& error) {
    EXPECT_TRUE(common::contains(error.what(), "no space left on the disk")) << error.what();
  }
  EXPECT_TRUE(engine::disk_full_text(disk.path(), 1));
  disk.make_room();
  EXPECT_FALSE(engine::disk_full_text(disk.path(), 0));
}

}  // namespace
