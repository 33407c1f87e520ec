#pragma once

#include <string>
#include <vector>

#include "soak/soak_evidence.h"
#include "soak/soak_fixture.h"

namespace soak {

// A verdict is copied to the status service by the station's one-second
// poll and seen by ours a little later: it was given at most this long
// before it was seen. The emulator's pause between two modules is longer.
inline constexpr std::chrono::milliseconds kVerdictLag{1500};

// What one served module left, and what is wrong with it.
struct ModuleTally {
  Served module;
  std::string variant;
  std::string mac;
  int verdicts = 0, logs = 0, reports = 0, records = 0, rows = 0;
  int logs_wanted = 0, records_wanted = 0;
  bool mac_read = false;
  std::vector<std::string> verdict_words;  // every source's, in the form "status PASS"
  std::vector<std::string> faults;         // each once
  void fault(const std::string& what);
  std::string first_verdict;
};

// The soak's judgement over all modules.
struct Outcome {
  std::vector<ModuleTally> modules;  // the modules checked
  int excluded = 0;                  // put in after the end: their tests were cut off
  std::vector<std::string> strays;   // evidence that belongs to no module
  int empty_slot_verdicts = 0;       // FAIL without a MAC while the slot held no module
  bool ok() const;
};

// Matches every piece of evidence to the module it belongs to: verdicts by
// slot and the time they were given (the module was in), records and rows
// by slot and their end, files by the MAC in their name. A module must have
// exactly one verdict, and exactly the files, record and row its variant
// prescribes, all of the same verdict and the module's MAC (which its
// record and row must name when the synchronisation read it). Modules put in
// after `end_of_feed` are left out with what belongs to them.
Outcome check(const Evidence& evidence, const Variants& list, Time end_of_feed);

// One line for a module with faults.
std::string describe(const ModuleTally& tally);

}  // namespace soak
