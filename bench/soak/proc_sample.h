#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

namespace soak {

// What a process holds at one moment, from /proc/<pid>.
struct ProcSample {
  double minute = 0;  // since the soak's start
  long long rss_kib = 0;
  int threads = 0;
  int descriptors = 0;
};

// Nothing when the process is gone.
std::optional<ProcSample> sample_process(pid_t pid, double minute);

// The process runs (is neither gone nor a zombie).
bool process_alive(pid_t pid);

// Growth from the first sample to the last, and that rate an hour; empty
// with fewer than two samples.
std::string growth_text(const std::vector<ProcSample>& samples);

}  // namespace soak
