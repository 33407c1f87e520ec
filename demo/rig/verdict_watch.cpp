#include "rig/verdict_watch.h"

#include <algorithm>
#include <thread>

namespace demo {

VerdictWatch::VerdictWatch(StatusLink& link, std::chrono::milliseconds poll) : link_(link), poll_(poll) {}

bool VerdictWatch::wait_for(const std::array<int, 4>& wanted, std::chrono::milliseconds limit, bool restart) {
  wanted_ = wanted;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    poll();
    if (restart) restart_finished();
    bool all = true;
    for (int slot = 1; slot <= 4; ++slot) all = all && static_cast<int>(of_slot(slot).size()) >= wanted_[slot - 1];
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_);
  }
}

std::vector<Verdict> VerdictWatch::of_slot(int slot) const {
  std::vector<Verdict> found;
  std::copy_if(verdicts_.begin(), verdicts_.end(), std::back_inserter(found),
               [slot](const Verdict& verdict) { return verdict.slot == slot; });
  return found;
}

void VerdictWatch::restart_finished() {
  // the thread of a slot ends some time after its verdict (it waits for the
  // module's removal) and the station drops a start meanwhile: ask again
  // every 1.5 s while the verdict is still on show
  constexpr auto kAgain = std::chrono::milliseconds(1500);
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    const int seen = static_cast<int>(of_slot(i + 1).size());
    if (seen == 0 || seen >= wanted_[i] || (last_[i] != "PASS" && last_[i] != "FAIL")) continue;
    if (now - started_at_[i] < kAgain) continue;
    link_.start(i + 1);
    started_at_[i] = now;
  }
}

void VerdictWatch::poll() {
  const auto slots = link_.slots();
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    const SlotState& state = slots[i];
    const bool verdict = state.status == "PASS" || state.status == "FAIL";
    // A test shows as a state other than a verdict, but one that ends within
    // the station's one-second poll may not: the MAC, which each test resets
    // at once, tells that one.
    const bool mac_changed = polled_ && state.mac != last_mac_[i];
    if (!testing_[i] && (!verdict || mac_changed)) {
      testing_[i] = true;
      shown_testing_[i] = false;
      tested_from_[i] = now;
      mac_[i].clear();
    }
    // between two modules the station shows twelve zeros
    if (testing_[i] && !state.mac.empty() && state.mac != "000000000000") mac_[i] = state.mac;
    if (!verdict) shown_testing_[i] = true;
    // a verdict still on show from the test before lasts until the station's
    // next poll: after a change of MAC alone it counts two seconds later
    const bool fresh = shown_testing_[i] || now - tested_from_[i] >= std::chrono::seconds(2);
    if (testing_[i] && verdict && fresh) {
      testing_[i] = false;
      if (static_cast<int>(of_slot(i + 1).size()) < wanted_[i])
        verdicts_.push_back({i + 1, state.status, mac_[i], tested_from_[i], now, std::chrono::system_clock::now()});
    }
    last_[i] = state.status;
    last_mac_[i] = state.mac;
  }
  polled_ = true;
}

}  // namespace demo
