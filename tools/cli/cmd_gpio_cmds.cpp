// Shows what a GPIO tester sends for a pair list, without a module: the line
// engineer's check of a GPIO_TEST_VAL entry before it goes to the stations.
#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "chip/kav_gpio_kav100.h"
#include "chip/kav_gpio_kav200.h"
#include "commands.h"

namespace cli {

namespace {

// Holds the tester's log lines; they only matter when it refuses the list.
class HeldLog : public common::SlotLog {
 public:
  void l_print(common::LogType, const std::string& text) override { lines_.push_back(text); }
  void ui_print(const std::string& text) override { lines_.push_back(text); }
  void to_stderr() const {
    for (const std::string& line : lines_) std::cerr << line << '\n';
  }

 private:
  std::vector<std::string> lines_;
};

// Joins count entries, starting at from, with single spaces. The caller must keep from + count
// within the list, since list[i] is not range-checked. With {a, b, c, d}, from 2 and count 2 give
// "c d"; count 0 gives an empty text.
std::string words(const std::vector<std::string>& list, std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) text += (i == from ? "" : " ") + list[i];
  return text;
}

}  // namespace

int run_gpio_cmds(const ParsedArgs& args) {
  const std::string family = args.text("--family");
  const std::string pairs = args.text("--pairs");

  // Declared before the context and the tester, so it outlives both.
  HeldLog log;
  chip::GpioContext context{log, nullptr, pairs};
  const auto tester = chip::make_gpio_tester(family, context);
  if (!tester) return fail("no GPIO tester for chip family " + family);

  if (auto* kav100 = dynamic_cast<chip::KAV100GPIO*>(tester.get())) {
    const auto cmd = kav100->testflow2cmd();
    // An empty result means the list was refused. The held lines are written out only here, which
    // keeps them away from the output of an accepted list.
    if (!cmd) {
      log.to_stderr();
      return fail("the KAV100 tester refuses the pair list " + pairs);
    }
    std::cout << "mask: " << cmd->mask << "\nlevels: " << cmd->levels << "\ndirections: " << cmd->directions
              << "\ntarget: " << cmd->target << "\nstep2 levels: " << kav100->invert_levels(cmd->levels) << '\n';
    return kOk;
  }

  // A cast to a reference throws std::bad_cast instead of giving null, so a tester of neither type
  // cannot get past this line.
  auto& kav200 = dynamic_cast<chip::KAV200GPIO&>(*tester);
  std::array<std::vector<std::string>, 2> steps;
  try {
    steps = kav200.analysis_gpio_hex_val();
  } catch (const chip::GpioFormatError& error) {
    return fail("analysis gpio hex val error: " + std::string(error.what()));
  }
  // Each step's list holds the command first and the target right after it, both len entries long:
  // with cmd_len 4, entries 0 to 3 and 4 to 7.
  const auto len = static_cast<std::size_t>(kav200.cmd_len);
  for (std::size_t step = 0; step < steps.size(); ++step) {
    const std::string name = "step" + std::to_string(step + 1);
    std::cout << name << " command: " << words(steps[step], 0, len) << '\n'
              << name << " target: " << words(steps[step], len, len) << '\n';
  }
  return kOk;
}

}  // namespace cli
