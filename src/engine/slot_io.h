#pragma once

#include <optional>
#include <string>

#include "common/version.h"

namespace results {
struct TestRecord;
}

// What the window and the command line see of a slot thread: where its lines
// go, what it asks of its host, and the tool version. Nothing else, so that
// their code compiles without the chip, RF and serial layers.
namespace engine {

// The slot thread's one channel to the window: the window puts the time in
// front and queues the line to the slot's pane. Called from the slot thread
// and, for the stop lines, from the GUI thread.
class PrintSink {
 public:
  virtual ~PrintSink() = default;
  virtual void write(const std::string& line, const std::string& err) = 0;
};

// The tool version the station writes into its window title and file heads,
// its records and its CFX endpoint: the project's version in the customer's
// form.
inline constexpr char kFactoryTestToolVer[] = "customer_test_tool_v" KAV_PROJECT_VERSION;

// The line's MES on a module before its RAM load.
struct CheckIn {
  enum class Result { not_asked, passed, failed, no_answer };
  Result result = Result::not_asked;
  int failure_code = 0;  // failed: the MES's code and message
  std::string message;
  int timeout_s = 0;             // no_answer: how long the station waited
  bool test_on_timeout = false;  // no_answer: the line tests the module anyway
};

// What the slot thread asks of the window.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual std::string pcName() const = 0;
  virtual std::string factory_test_tool_ver() const = 0;
  // Who runs the slot's test: the user who started it, "remote <address>"
  // for a start through the status service, "-" while access control is off.
  virtual std::string operator_name(const std::string& /*slot*/) const { return "-"; }
  // Stores the slot's MAC (twelve digits) in the status store.
  virtual void update_global_kav_mac(const std::string& mac, const std::string& slot) = 0;
  // The JSON text of the slot's serial number in the status store; nothing
  // where there is no status store.
  virtual std::optional<std::string> serial_number(const std::string& /*slot*/) const { return std::nullopt; }
  // A test's record file was written (called on the slot thread): the
  // window hands it to the results store.
  virtual void record_written(const std::string& /*path*/) {}
  // A fault of the station, not of a module, keeps the slot from testing
  // (called on the slot thread): the window tells the operator.
  virtual void station_fault(const std::string& /*slot*/, const std::string& /*text*/) {}
  // The slot's download port could not be opened, or opened (slot thread).
  virtual void port_failed(const std::string& /*slot*/, const std::string& /*why*/) {}
  virtual void port_opened(const std::string& /*slot*/) {}
  // A module answered and can be named (slot thread, once a test): by the
  // slot's serial number as soon as it answers, else by its MAC once read.
  // `record` as it stands then.
  virtual void module_identified(const results::TestRecord& /*record*/) {}
  // The module's tests so far, refusals left out: stored in the results
  // database by any station, or written here and not yet stored (slot
  // thread, a bounded wait). Nothing when they could not be counted.
  virtual std::optional<int> attempts(const results::TestRecord& /*record*/) { return std::nullopt; }
  // Whether modules are checked in with the MES, and whether the MES lets
  // this one be tested (slot thread, once its MAC is read; waits as long as
  // the check-in is set to).
  virtual bool checks_in() const { return false; }
  virtual CheckIn check_in(const results::TestRecord& /*record*/) { return {}; }
  // A module's test ended with this record, written or kept to be written
  // (slot thread).
  virtual void module_tested(const results::TestRecord& /*record*/) {}
  // The slot's test began the record step `key` (slot thread).
  virtual void step_begun(const std::string& /*slot*/, const std::string& /*key*/) {}
};

}  // namespace engine
