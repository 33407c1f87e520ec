/*
 * Lists the audit events of a results database as CSV or as an aligned table. Arguments are
 * checked before the store is opened; each event then becomes a row of nine text fields, and both
 * printers work on the same rows, with the header as the first.
 */
#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>

#include "access/audit_rows.h"
#include "commands.h"
#include "csv_field.h"
#include "results/results_store.h"
#include "results/yield.h"

namespace cli {

namespace {

constexpr std::size_t kColumns = 9;
using Row = std::array<std::string, kColumns>;

// Same order as the fields in row_of(); the two have to change together.
const Row kHeader = {"time", "fac_sid", "host", "user", "action", "object", "sha256_before", "sha256_after", "changes"};

std::string value_text(const std::optional<std::string>& value) {
  return value ? *value : "-";
}

// "section.key: old -> new; ...", "-" for a value the key did not have.
std::string changes_text(const std::vector<access_control::SettingChange>& changes) {
  // Without changes the text is empty, not "-". A key that went from unset to 5 reads
  // "section.key: - -> 5".
  std::string text;
  for (const auto& change : changes) {
    if (!text.empty()) text += "; ";
    text += change.key + ": " + value_text(change.old_value) + " -> " + value_text(change.new_value);
  }
  return text;
}

Row row_of(const access_control::AuditEvent& event) {
  return {event.time,
          event.fac_sid,
          event.host,
          event.user,
          access_control::action_name(event.action),
          event.object,
          value_text(event.sha256_before),
          value_text(event.sha256_after),
          changes_text(event.changes)};
}

void print_csv(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) std::cout << (i ? "," : "") << csv_field(row[i]);
    std::cout << "\r\n";  // RFC 4180's line end
  }
}

// Columns as wide as their widest field, two blanks apart, no blanks at a line's end.
void print_table(const std::vector<Row>& rows) {
  // The header row counts as well, so a column is never narrower than its title.
  std::array<std::size_t, kColumns> width{};
  for (const Row& row : rows)
    for (std::size_t i = 0; i < kColumns; ++i) width[i] = std::max(width[i], row[i].size());
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      line += row[i];
      // A field of 4 in a column of width 6 is followed by 4 blanks: 2 to fill the column and 2
      // between columns.
      if (i + 1 < kColumns) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    // On a line of blanks alone, npos + 1 wraps to 0 and the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);  // an event without changes ends at its last field
    std::cout << line << '\n';
  }
}

}  // namespace

int run_audit(const ParsedArgs& args) {
  // Stays empty without --since, and the query then gets no starting time.
  std::optional<std::int64_t> since;
  if (args.has("--since")) {
    since = results::parse_since(args.text("--since"));
    if (!since)
      throw UsageError("--since takes a date YYYY-MM-DD or an ISO 8601 time, not '" + args.text("--since") + "'");
  }
  const results::ResultsUrl url = results::parse_results_url(args.text("--db"));
  // a mistyped path would otherwise become a new, empty database
  std::error_code error;
  // With the error_code overload a path that cannot be examined counts as no file instead of
  // throwing. A PostgreSQL URL has no file to look for and skips the test.
  if (url.kind == results::ResultsUrl::Kind::sqlite && !std::filesystem::is_regular_file(url.path, error))
    return fail("audit: no results database at " + url.path);
  results::ResultsStore store(url);
  std::vector<Row> rows = {kHeader};
  for (const access_control::AuditEvent& event : access_control::query_audit_events(store, since))
    rows.push_back(row_of(event));
  if (args.flag("--csv")) {
    print_csv(rows);
  } else {
    print_table(rows);
    // One row means the header alone. Only the table says so in words; CSV output keeps to its
    // header line, so that a program reading it meets nothing but records.
    if (rows.size() == 1) std::cout << "no audit events\n";
  }
  return kOk;
}

}  // namespace cli
