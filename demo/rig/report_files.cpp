/*
 * Finds the text reports below workdir/logs and turns each into a ReportFile. The file name is
 * checked first and gives verdict and MAC, so a file with another name is not opened. The whole
 * text is then read, and slot, family and start time are picked out of its header lines.
 */
#include "rig/report_files.h"

#include <algorithm>
#include <ctime>
#include <fstream>

namespace demo {

namespace fs = std::filesystem;

namespace {

// Takes the first place where the label occurs and skips blanks only, not line ends, so a label
// with nothing after it gives an empty value instead of the next line's text.
std::string header_value(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return {};
  const std::size_t begin = text.find_first_not_of(' ', at + label.size());
  const std::size_t end = text.find_first_of("\r\n", begin);
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

// Text that does not hold all six numbers gives the epoch, so such a report sorts ahead of the
// dated ones.
std::chrono::system_clock::time_point local_time(const std::string& text) {
  std::tm tm{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    return {};
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // A negative value makes mktime find out itself whether daylight saving time held on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// "PASS_B01_240AC4010203_2024-05-06-14-03-59.txt": the verdict and the MAC.
bool parse_name(const std::string& name, std::string& verdict, std::string& mac) {
  const std::string suffix = ".txt";
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  verdict = name.substr(0, 4);
  if ((verdict != "PASS" && verdict != "FAIL") || name[4] != '_') return false;
  // The MAC is found from the right, so the part before it may have any length. In the name above
  // the last '_' is at 21, so the MAC starts at 9 and name[8] must be '_'.
  const std::size_t stamp = name.rfind('_');
  const std::size_t mac_at = stamp == std::string::npos || stamp < 18 ? std::string::npos : stamp - 12;
  if (mac_at == std::string::npos || name[mac_at - 1] != '_') return false;
  mac = name.substr(mac_at, 12);
  return mac.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

std::vector<ReportFile> report_files(const fs::path& workdir) {
  std::vector<ReportFile> reports;
  std::error_code error;
  if (!fs::exists(workdir / "logs", error)) return reports;
  for (const auto& entry : fs::recursive_directory_iterator(workdir / "logs", error)) {
    ReportFile report;
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "report" ||
        !parse_name(entry.path().filename().string(), report.verdict, report.mac))
      continue;
    // the station renames a report from FAIL_ to its verdict while this
    // scan runs: a name gone by now is seen under its new one next time
    std::error_code gone;
    const fs::file_time_type written = entry.last_write_time(gone);
    std::ifstream in(entry.path(), std::ios::binary);
    if (gone || !in) continue;
    report.path = entry.path();
    report.text.assign(std::istreambuf_iterator<char>(in), {});
    report.slot = std::atoi(header_value(report.text, "DUT ID:").c_str());
    report.family = header_value(report.text, "Chip Type:");
    report.start = local_time(header_value(report.text, "Start Time:"));
    // The file clock may count from another epoch than the system clock, so the file's age is
    // carried over: written 10 s ago on one becomes now minus 10 s on the other.
    report.last_write =
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(fs::file_time_type::clock::now() - written);
    reports.push_back(std::move(report));
  }
  std::sort(reports.begin(), reports.end(), [](const ReportFile& a, const ReportFile& b) { return a.start < b.start; });
  return reports;
}

fs::path log_file_of(const ReportFile& report) {
  return report.path.parent_path().parent_path() / report.path.filename();
}

}  // namespace demo
