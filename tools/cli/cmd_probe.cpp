// Checks a fixture cable: open a port, set its lines, send a text and show
// everything that comes back.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "chip/rate_setting.h"
#include "commands.h"
#include "serial/port_factory.h"

namespace cli {

namespace {

struct ProbeOptions {
  std::string port;
  int baud = 115200;
  std::optional<std::string> send;
  bool crlf = false;
  std::optional<bool> dtr;
  std::optional<bool> rts;
  double seconds = 1.0;
};

// Printable ASCII as it is, anything else as \xNN; a line break after each LF.
std::string visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02x", c);
    out += code;
    if (c == '\n') out += '\n';
  }
  return out;
}

std::optional<bool> on_off(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

// Fills options; gives an error text for a usage error.
std::optional<std::string> parse(const Args& args, ProbeOptions& options) {
  options.port = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--crlf") {
      options.crlf = true;
      continue;
    }
    if (i + 1 >= args.size()) return flag + " needs a value";
    const std::string& value = args[++i];
    if (flag == "--baud") {
      try {
        options.baud = chip::parse_baud(value, flag);
      } catch (const std::invalid_argument& error) {
        return std::string(error.what());
      }
      continue;
    }
    try {
      if (flag == "--send") {
        options.send = value;
      } else if (flag == "--dtr" || flag == "--rts") {
        const auto level = on_off(value);
        if (!level) return flag + " takes on or off";
        (flag == "--dtr" ? options.dtr : options.rts) = level;
      } else if (flag == "--for") {
        std::size_t used = 0;
        options.seconds = std::stod(value, &used);
        if (used != value.size() || options.seconds < 0 || options.seconds > 3600) return "bad time " + value;
      } else {
        return "unknown option " + flag;
      }
    } catch (const std::exception&) {
      return "bad value for " + flag + ": " + value;
    }
  }
  return std::nullopt;
}

}  // namespace

int run_probe(const Args& args) {
  ProbeOptions options;
  if (const auto error = parse(args, options)) {
    std::cerr << "kav-cli probe: " << *error << '\n';
    return kUsage;
  }
  try {
    auto port = serial::open_port(options.port, options.baud);
    if (options.dtr) port->set_dtr(*options.dtr);
    if (options.rts) port->set_rts(*options.rts);
    if (options.send) port->write(*options.send + (options.crlf ? "\r\n" : ""));
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    std::string received;
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      port->set_timeout(std::min(left, std::chrono::milliseconds(100)));
      const std::string chunk = port->read(4096);
      std::cout << visible(chunk) << std::flush;
      received += chunk;
    }
    if (!received.empty() && received.back() != '\n') std::cout << '\n';
    port->close();
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return kOk;
}

}  // namespace cli
