/*
 * Decides whether each module put into the fixture left exactly the evidence its variant calls
 * for. check builds a Matching from the served modules, passes it one kind of evidence after
 * another, and takes the Outcome at the end. Verdicts, records and rows find their module by slot
 * and time, files by MAC; what fits no single module becomes a stray. Matching adds counts,
 * verdict words and faults to one ModuleTally per module, and judge compares these once the
 * matching is over. describe turns a tally into one line of text.
 */
#include "soak/soak_check.h"

#include <algorithm>
#include <map>

namespace soak {

namespace {

// The one verdict word every source must agree on: a record's ERROR is a
// FAIL on the line.
std::string line_verdict(const std::string& word) {
  return word == "ERROR" ? "FAIL" : word;
}

// An empty MAC and one of twelve zeros both count as no MAC, so note_mac does not compare them
// with the module's own.
bool shown_mac(const std::string& mac) {
  return !mac.empty() && mac != "000000000000";
}

std::string upper(std::string text) {
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Names the wanted number only when it differs: 2 found of 1 wanted gives "logs 2 (not 1)", 1 of 1
// gives "logs 1".
std::string count_text(const char* what, int found, int wanted) {
  return std::string(what) + " " + std::to_string(found) +
         (found == wanted ? "" : " (not " + std::to_string(wanted) + ")");
}

// A served module as its variant wants it, before any evidence.
ModuleTally tally_of(const Served& served, const Variants& list) {
  // Variant and MAC follow from slot and place alone, so `list` must be the one the scenario was
  // written from. logs_wanted serves for reports as well, records_wanted for rows.
  ModuleTally tally;
  tally.module = served;
  const Variant& variant = variant_at(list, served.slot, served.place);
  tally.variant = variant.name;
  tally.mac = mac_at(served.slot, served.place);
  tally.logs_wanted = variant.files ? 1 : 0;
  tally.records_wanted = variant.record ? 1 : 0;
  tally.mac_read = variant.mac_read;
  return tally;
}

void note_mac(ModuleTally& tally, const std::string& source, const std::string& mac) {
  // tally.mac comes from mac_at in upper case, so only the evidence's side needs converting.
  if (shown_mac(mac) && upper(mac) != tally.mac) tally.fault(source + " carries the MAC " + mac);
}

// The faults of a checked module once every piece of evidence is matched.
void judge(ModuleTally& tally) {
  // A variant without files or record wants 0 of them, so a surplus file is as wrong as a lacking
  // one. The status verdict is wanted in either case.
  const bool counts_right = tally.verdicts == 1 && tally.logs == tally.logs_wanted &&
                            tally.reports == tally.logs_wanted && tally.records == tally.records_wanted &&
                            tally.rows == tally.records_wanted;
  // Put in front so that describe names the counts before the details gathered during matching.
  if (!counts_right) tally.faults.insert(tally.faults.begin(), "wrong counts");
  // Compares the word after the last space: "status FAIL" and "record ERROR" both come to FAIL and
  // agree. With no verdict words the lambda does not run, so front() is not called on an empty
  // vector.
  const bool agree = std::all_of(tally.verdict_words.begin(), tally.verdict_words.end(), [&](const std::string& w) {
    return line_verdict(w.substr(w.rfind(' ') + 1)) ==
           line_verdict(tally.verdict_words.front().substr(tally.verdict_words.front().rfind(' ') + 1));
  });
  if (!agree) tally.fault("the verdicts disagree");
  if (!tally.module.out) tally.fault("never taken out");
}

// Every served module, checked or not (evidence of a left-out one is no
// stray), with the evidence matched to it so far, and the evidence of none.
class Matching {
 public:
  Matching(const std::vector<Served>& served, const Variants& list, Time end_of_feed) {
    for (const Served& module : served) {
      ModuleTally tally = tally_of(module, list);
      // The index is taken before the push_back below, so it is the place the tally is about to
      // get in all_. checked_ grows in step with all_ and shares its indices.
      by_mac_[tally.mac] = all_.size();
      checked_.push_back(module.in <= end_of_feed);
      all_.push_back(std::move(tally));
    }
  }

  void match_verdicts(const std::vector<SeenVerdict>& verdicts) {
    for (const SeenVerdict& verdict : verdicts) {
      // The verdict may be up to 1500 ms old: one seen at 10.0 s still matches a module that went
      // out at 9.0 s, since 9.0 is not before 8.5.
      const auto found = in_during(verdict.slot, verdict.seen_at - kVerdictLag, verdict.seen_at);
      const std::string what = "slot " + std::to_string(verdict.slot) + " verdict " + verdict.status +
                               (verdict.mac.empty() ? "" : " " + verdict.mac);
      // A slot with no module in can yield a FAIL without a MAC. It is counted apart from the
      // strays and so does not make the outcome fail.
      if (found.empty() && !shown_mac(verdict.mac) && verdict.status == "FAIL") {
        ++outcome_.empty_slot_verdicts;
        continue;
      }
      if (found.size() != 1) {
        outcome_.strays.push_back(what + (found.empty() ? ": no module was in" : ": two modules were in"));
        continue;
      }
      ModuleTally& tally = all_[found.front()];
      ++tally.verdicts;
      // Kept apart from verdict_words for the table per variant, which shows one verdict a module.
      if (tally.first_verdict.empty()) tally.first_verdict = verdict.status;
      tally.verdict_words.push_back("status " + verdict.status);
      note_mac(tally, "the status service's verdict", verdict.mac);
    }
  }

  // Records or rows, by slot and their end.
  void match_stored(const std::vector<Stored>& stored, int ModuleTally::*count, const char* kind) {
    for (const Stored& item : stored) {
      // The end time was written by the station itself, so no lag is allowed for: the module must
      // have been in at that very moment.
      const auto found = in_during(item.slot, item.end, item.end);
      if (found.size() != 1) {
        outcome_.strays.push_back(std::string(kind) + " " + item.source + " of slot " + std::to_string(item.slot) +
                                  (found.empty() ? ": no module was in when it ended" : ": two modules were in"));
        continue;
      }
      ModuleTally& tally = all_[found.front()];
      ++(tally.*count);
      tally.verdict_words.push_back(std::string(kind) + " " + item.verdict);
      note_mac(tally, std::string("its ") + kind, item.mac);
      // note_mac passes over an empty MAC, so its absence is caught here, for variants whose MAC
      // is read at synchronisation.
      if (tally.mac_read && item.mac.empty()) tally.fault(std::string("its ") + kind + " has no MAC");
    }
  }

  // Logs or reports, by the MAC in their name.
  void match_files(const std::vector<TestFile>& files, int ModuleTally::*count, const char* kind) {
    for (const TestFile& file : files) {
      // The keys are the upper-case MACs of mac_at. Time plays no part, so a file of a left-out
      // module finds its tally too and is no stray.
      const auto at = by_mac_.find(upper(file.mac));
      if (at == by_mac_.end()) {
        outcome_.strays.push_back(std::string(kind) + " " + file.path + ": no module has its MAC");
        continue;
      }
      ModuleTally& tally = all_[at->second];
      ++(tally.*count);
      tally.verdict_words.push_back(std::string(kind) + " " + file.verdict);
      // Slot 0 marks a file that states no slot, as logs do.
      if (file.slot != 0 && file.slot != tally.module.slot)
        tally.fault(std::string(kind) + " says DUT ID " + std::to_string(file.slot));
    }
  }

  // The checked modules judged, after the evidence of none.
  Outcome outcome() {
    // To be called once, after all matching: a second call would append the modules and count the
    // excluded ones again.
    for (std::size_t i = 0; i < all_.size(); ++i) {
      if (!checked_[i]) {
        ++outcome_.excluded;
        continue;
      }
      judge(all_[i]);
      outcome_.modules.push_back(all_[i]);
    }
    return outcome_;
  }

 private:
  // the modules of `slot` that were in at some time of [from, to]
  std::vector<std::size_t> in_during(int slot, Time from, Time to) const {
    // Both ends count as in, and a module without an out time counts as in from its insertion on.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < all_.size(); ++i) {
      const Served& m = all_[i].module;
      if (m.slot == slot && m.in <= to && (!m.out || *m.out >= from)) found.push_back(i);
    }
    return found;
  }

  Outcome outcome_;
  std::vector<ModuleTally> all_;
  std::vector<bool> checked_;
  std::map<std::string, std::size_t> by_mac_;
};

}  // namespace

void ModuleTally::fault(const std::string& what) {
  // Compares the whole text, so two rows with the same wrong MAC give one fault, two different
  // wrong MACs give two.
  if (std::find(faults.begin(), faults.end(), what) == faults.end()) faults.push_back(what);
}

// Excluded modules and the FAILs of an empty slot do not count against the outcome.
bool Outcome::ok() const {
  if (!strays.empty()) return false;
  return std::all_of(modules.begin(), modules.end(), [](const ModuleTally& m) { return m.faults.empty(); });
}

Outcome check(const Evidence& evidence, const Variants& list, Time end_of_feed) {
  Matching matching(evidence.served, list, end_of_feed);
  // The status verdicts go first, so where there is one it leads verdict_words: judge compares the
  // others with it and describe prints it first.
  matching.match_verdicts(evidence.verdicts);
  matching.match_stored(evidence.records, &ModuleTally::records, "record");
  matching.match_stored(evidence.rows, &ModuleTally::rows, "row");
  matching.match_files(evidence.logs, &ModuleTally::logs, "log");
  matching.match_files(evidence.reports, &ModuleTally::reports, "report");
  return matching.outcome();
}

std::string describe(const ModuleTally& tally) {
  std::string text = "slot " + std::to_string(tally.module.slot) + " module " + std::to_string(tally.module.place) +
                     " (" + tally.variant + ", " + tally.mac + "): " + count_text("verdicts", tally.verdicts, 1) +
                     ", " + count_text("logs", tally.logs, tally.logs_wanted) + ", " +
                     count_text("reports", tally.reports, tally.logs_wanted) + ", " +
                     count_text("records", tally.records, tally.records_wanted) + ", " +
                     count_text("rows", tally.rows, tally.records_wanted);
  // The first fault follows " -- ", later ones "; ".
  for (std::size_t i = 0; i < tally.faults.size(); ++i) text += (i ? "; " : " -- ") + tally.faults[i];
  // each source's verdicts once, with their count: a module tested again
  // and again has hundreds
  std::vector<std::pair<std::string, int>> words;
  // A linear search keeps the words in the order they were matched, which a map would sort.
  for (const std::string& word : tally.verdict_words) {
    auto same = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.first == word; });
    if (same == words.end()) {
      words.emplace_back(word, 1);
    } else {
      ++same->second;
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Two equal words and one other read " [status PASS x2, log PASS]". Without words no bracket
    // is opened.
    text += (i ? ", " : " [") + words[i].first + (words[i].second > 1 ? " x" + std::to_string(words[i].second) : "");
    if (i + 1 == words.size()) text += "]";
  }
  return text;
}

}  // namespace soak
