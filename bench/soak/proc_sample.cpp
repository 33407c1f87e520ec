/*
 * Reads a process's memory, thread and descriptor figures from Linux's /proc and sums up how they
 * grew over a run. Samples carry the minute the caller gives them, and the growth text compares
 * just the first and last of a series. A process that has gone yields no sample rather than zeros.
 */
#include "soak/proc_sample.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace soak {

std::optional<ProcSample> sample_process(pid_t pid, double minute) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  if (!status) return std::nullopt;
  ProcSample sample;
  sample.minute = minute;
  bool rss = false, threads = false;
  for (std::string line; std::getline(status, line);) {
    // The offset skips the label, and the flag is set only if a number was read.
    if (line.rfind("VmRSS:", 0) == 0) rss = std::sscanf(line.c_str() + 6, "%lld", &sample.rss_kib) == 1;
    if (line.rfind("Threads:", 0) == 0) threads = std::sscanf(line.c_str() + 8, "%d", &sample.threads) == 1;
  }
  std::error_code error;
  // The error_code form reports a vanished or unreadable directory through error instead of
  // throwing.
  for (std::filesystem::directory_iterator it(dir + "/fd", error), end; !error && it != end; it.increment(error))
    ++sample.descriptors;
  // a zombie has no memory and no descriptors left: it is gone
  if (!rss || !threads || error) return std::nullopt;
  return sample;
}

// A missing status file gives no lines and so false, as do the states Z (zombie) and X (dead).
bool process_alive(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos && line.find('X') == std::string::npos;
  return false;
}

std::string growth_text(const std::vector<ProcSample>& samples) {
  if (samples.size() < 2) return {};
  const ProcSample& first = samples.front();
  const ProcSample& last = samples.back();
  const double hours = (last.minute - first.minute) / 60.0;
  const double rss_mib = static_cast<double>(last.rss_kib - first.rss_kib) / 1024.0;
  const int threads = last.threads - first.threads;
  const int descriptors = last.descriptors - first.descriptors;
  char text[400];
  std::snprintf(text, sizeof text,
                "growth from minute %.0f to minute %.0f: RSS %+.1f MiB (%+.1f MiB an hour), threads %+d (%+.0f an "
                "hour), descriptors %+d (%+.0f an hour)",
                first.minute, last.minute, rss_mib, rss_mib / hours, threads, threads / hours, descriptors,
                descriptors / hours);
  return text;
}

}  // namespace soak
