/*
 * Runs kav-modsim as a child process and learns from its ports file which URLs it serves. The
 * constructor clears the old file, starts the program, polls for the new file and parses it; after
 * that the port list does not change. A program that ends or stays silent too long is stopped, and
 * the end of its output goes into the exception.
 */
#include "modsim/rig/modsim_program.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "common/json_depth.h"

namespace modsimrig {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxPortsFile = 1 << 20;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<ServedPort> parse_ports(const std::string& text) {
  if (common::json_too_deep_line(text) != 0) throw std::runtime_error("ports file nested too deep");
  const auto json = nlohmann::json::parse(text, nullptr, false);
  // A parse error gives a discarded value instead of an exception, and that is no array, so broken
  // JSON ends here too.
  if (!json.is_array()) throw std::runtime_error("ports file is no list");
  std::vector<ServedPort> ports;
  for (const auto& entry : json) {
    if (!entry.is_object() || !entry.contains("slot") || !entry["slot"].is_number_integer() ||
        !entry.contains("port") || !entry["port"].is_string() || !entry.contains("url") || !entry["url"].is_string()) {
      throw std::runtime_error("ports file entry is no {slot, port, url}: " + entry.dump());
    }
    ports.push_back({entry["slot"].get<int>(), entry["port"].get<std::string>(), entry["url"].get<std::string>()});
  }
  return ports;
}

ModsimProgram::ModsimProgram(const ModsimOptions& options)
    : dir_(options.dir), process_(options.program, prepare(options), {(options.dir / "modsim.out").string(), {}}) {
  // When parse_ports() throws in here, process_ is already built and its destructor stops the
  // program.
  auto ports = wait_for_ports();
  if (!ports) {
    process_.stop();
    throw std::runtime_error("kav-modsim did not come up: " + output_tail(output_file()));
  }
  ports_ = std::move(*ports);
}

std::vector<std::string> ModsimProgram::prepare(const ModsimOptions& options) {
  fs::create_directories(options.dir);
  // prepare() runs as a constructor argument, before the program starts; a file left by an earlier
  // run would be taken for this one's.
  fs::remove(options.dir / "ports.json");
  std::vector<std::string> args{"--scenario", options.scenario, "--base-port",
                                "0",          "--ports-file",   (options.dir / "ports.json").string()};
  if (!options.listen.empty()) args.insert(args.end(), {"--listen", options.listen});
  if (!options.log.empty()) args.insert(args.end(), {"--log", options.log});
  if (options.pace) args.push_back(*options.pace ? "--pace" : "--no-pace");
  return args;
}

std::optional<std::vector<ServedPort>> ModsimProgram::wait_for_ports() const {
  // kav-modsim renames the whole file into place once every port listens
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    std::error_code error;
    if (fs::is_regular_file(ports_file(), error)) {
      if (fs::file_size(ports_file(), error) > kMaxPortsFile) return std::nullopt;
      return parse_ports(read_text(ports_file()));
    }
    // The file is looked for first, so one already seen counts even when the program has ended by
    // now.
    if (!process_.running() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ModsimProgram::url(int slot, const std::string& port) const {
  for (const ServedPort& served : ports_)
    if (served.slot == slot && served.port == port) return served.url;
  return {};
}

}  // namespace modsimrig
