#include "rig/report_files.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <regex>

namespace demo {

namespace fs = std::filesystem;

namespace {

std::string header_value(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return {};
  const std::size_t begin = text.find_first_not_of(' ', at + label.size());
  const std::size_t end = text.find_first_of("\r\n", begin);
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

std::chrono::system_clock::time_point local_time(const std::string& text) {
  std::tm tm{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    return {};
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

std::vector<ReportFile> report_files(const fs::path& workdir) {
  static const std::regex name("(PASS|FAIL)_.*_([0-9A-F]{12})_[0-9-]+\\.txt");
  std::vector<ReportFile> reports;
  std::error_code error;
  if (!fs::exists(workdir / "logs", error)) return reports;
  for (const auto& entry : fs::recursive_directory_iterator(workdir / "logs", error)) {
    std::smatch found;
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "report" ||
        !std::regex_match(file, found, name))
      continue;
    ReportFile report;
    report.path = entry.path();
    report.verdict = found[1];
    report.mac = found[2];
    std::ifstream in(entry.path(), std::ios::binary);
    report.text.assign(std::istreambuf_iterator<char>(in), {});
    report.slot = std::atoi(header_value(report.text, "DUT ID:").c_str());
    report.family = header_value(report.text, "Chip Type:");
    report.start = local_time(header_value(report.text, "Start Time:"));
    report.last_write = std::chrono::system_clock::now() -
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            fs::file_time_type::clock::now() - entry.last_write_time());
    reports.push_back(std::move(report));
  }
  std::sort(reports.begin(), reports.end(),
            [](const ReportFile& a, const ReportFile& b) { return a.start < b.start; });
  return reports;
}

fs::path log_file_of(const ReportFile& report) {
  return report.path.parent_path().parent_path() / report.path.filename();
}

}  // namespace demo
