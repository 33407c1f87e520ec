/*
 * Two commands work on the results database. run_yield builds a filter, makes sure an SQLite file
 * is there, opens the store and hands the figures of two queries to a pair of printers, either
 * tables or CSV. run_records collects the .json files of a directory, imports them in sorted order
 * and fails if one was refused. Wrong arguments raise UsageError, while unusable paths are
 * reported through fail().
 */
#include <QString>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>

#include "commands.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "csv_field.h"
#include "results/module_yield.h"
#include "results/record_import.h"
#include "results/results_store.h"
#include "results/yield.h"

namespace cli {

namespace {

// Tests whether a slot is present, not its value, so slot 0 would print as 0 and not as "all".
std::string slot_text(const results::GroupFigures& group) {
  return group.slot ? std::to_string(*group.slot) : "all";
}

// setw holds for the next item only and is therefore repeated, while left and right stay in force
// until changed. The yield is a fraction scaled to percent, so 0.975 prints as 97.5%; its width of
// 17 plus the percent sign fills the heading's 18 columns.
void print_table(const results::YieldFigures& figures) {
  std::cout << std::left << std::setw(12) << "family" << std::right << std::setw(5) << "slot" << std::setw(8)
            << "tested" << std::setw(8) << "passed" << std::setw(18) << "first-pass yield" << std::setw(23)
            << "passed after RF retry" << '\n';
  for (const auto& group : figures.groups) {
    const auto& counts = group.counts;
    std::cout << std::left << std::setw(12) << group.family << std::right << std::setw(5) << slot_text(group)
              << std::setw(8) << counts.tested << std::setw(8) << counts.passed << std::setw(17)
              << common::fixed_text(100 * counts.first_pass_yield(), 1) << '%' << std::setw(23)
              << counts.passed_after_retry << '\n';
  }
  if (figures.groups.empty()) std::cout << "no tested modules\n";
  std::cout << '\n' << std::left << std::setw(32) << "failing step" << std::right << std::setw(8) << "count" << '\n';
  for (const auto& step : figures.pareto) {
    std::cout << std::left << std::setw(32) << step.key << std::right << std::setw(8) << step.count << '\n';
  }
  if (figures.pareto.empty()) std::cout << "no failed tests\n";
}

void print_modules(const results::ModuleFigures& modules) {
  std::cout << '\n'
            << std::right << std::setw(8) << "modules" << std::setw(18) << "first-pass yield" << std::setw(13)
            << "final yield" << std::setw(10) << "retested" << '\n';
  // Still right-aligned from the heading above. Widths 17 and 12 leave one column each for the
  // percent sign.
  std::cout << std::setw(8) << modules.modules << std::setw(17)
            << common::fixed_text(100 * modules.first_pass_yield(), 1) << '%' << std::setw(12)
            << common::fixed_text(100 * modules.final_yield(), 1) << '%' << std::setw(10) << modules.retested << '\n';
  std::cout << '\n' << std::left << std::setw(32) << "refused step" << std::right << std::setw(8) << "count" << '\n';
  for (const auto& step : modules.refused) {
    std::cout << std::left << std::setw(32) << step.key << std::right << std::setw(8) << step.count << '\n';
  }
  if (modules.refused.empty()) std::cout << "no refused tests\n";
}

// Printed after print_csv on the same stream, so the leading line break sets a blank line between
// the tables. Yields stay fractions here: 0.975 is written as 0.9750, not as a percentage.
void print_modules_csv(const results::ModuleFigures& modules) {
  std::cout << "\nmodules,first_pass_yield,final_yield,retested\n"
            << modules.modules << ',' << common::fixed_text(modules.first_pass_yield(), 4) << ','
            << common::fixed_text(modules.final_yield(), 4) << ',' << modules.retested << '\n';
  std::cout << "\nrefused_step,count\n";
  for (const auto& step : modules.refused) std::cout << csv_field(step.key) << ',' << step.count << '\n';
}

void print_csv(const results::YieldFigures& figures) {
  std::cout << "family,slot,tested,passed,first_pass_yield,passed_after_rf_retry\n";
  for (const auto& group : figures.groups) {
    const auto& counts = group.counts;
    // The slot needs no csv_field, being either a number or "all".
    std::cout << csv_field(group.family) << ',' << slot_text(group) << ',' << counts.tested << ',' << counts.passed
              << ',' << common::fixed_text(counts.first_pass_yield(), 4) << ',' << counts.passed_after_retry << '\n';
  }
  std::cout << "\nfailing_step,count\n";
  for (const auto& step : figures.pareto) std::cout << csv_field(step.key) << ',' << step.count << '\n';
}

}  // namespace

int run_yield(const ParsedArgs& args) {
  results::YieldFilter filter;
  filter.family = args.text("--family");
  if (args.has("--since")) {
    filter.since_ms = results::parse_since(args.text("--since"));
    if (!filter.since_ms) {
      throw UsageError("--since takes a date YYYY-MM-DD or an ISO 8601 time, not '" + args.text("--since") + "'");
    }
  }
  const results::ResultsUrl url = results::parse_results_url(args.text("--db"));
  // a mistyped path would otherwise become a new, empty database
  if (url.kind == results::ResultsUrl::Kind::sqlite && !args.flag("--create")) {
    std::error_code error;
    // With an error_code, status() does not throw: a missing path fails the exists() test, and a
    // directory passes that one but fails the next.
    const auto status = std::filesystem::status(url.path, error);
    if (!std::filesystem::exists(status))
      return fail("yield: no results database at " + url.path + " (--create makes an empty one)");
    if (!std::filesystem::is_regular_file(status)) return fail("yield: " + url.path + " is not a database file");
  }
  results::ResultsStore store(url);
  const results::YieldFigures figures = results::query_yield(store, filter);
  // Both queries finish before the first line is printed, so one that throws leaves no
  // half-written report.
  const results::ModuleFigures modules = results::query_module_yield(store, filter);
  if (args.flag("--csv")) {
    print_csv(figures);
    print_modules_csv(modules);
  } else {
    print_table(figures);
    print_modules(modules);
  }
  return kOk;
}

int run_records(const ParsedArgs& args) {
  if (args.positional[0] != "import") {
    throw UsageError("unknown action '" + args.positional[0] + "'; the one action is import");
  }
  const std::string& dir = args.positional[1];
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return fail("records: " + dir + " is not a directory");
  std::vector<std::string> files;
  // A failed increment sets error and ends the loop. The check after it then refuses the whole
  // directory, so a partial listing is not imported. Subdirectories are not entered, and the
  // extension must be lower case.
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".json") files.push_back(it->path().string());
  }
  if (error) return fail("records: cannot list " + dir + ": " + error.message());
  // Directory order is unspecified; sorting makes the import order repeatable. It compares
  // characters, so r10.json comes before r2.json.
  std::sort(files.begin(), files.end());

  results::ResultsStore store(results::parse_results_url(args.text("--db")));
  results::RecordImport import(store, args.flag("--replace"));
  for (const std::string& file : files) import.add(file);
  import.finish();
  const results::RecordImport::Tally& tally = import.tally();
  std::cout << "stored " << tally.stored << " records, already stored " << tally.already_stored << ", refused "
            << tally.refused << '\n';
  // One refused file is enough to fail the command, though the other files have been through add()
  // and the summary is already printed.
  if (tally.refused > 0)
    return fail("records: " + std::to_string(tally.refused) + " of " + std::to_string(files.size()) +
                " record files refused");
  return kOk;
}

}  // namespace cli
