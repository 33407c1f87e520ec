// Checks a fixture cable: open a port, set its lines, send a text and show
// everything that comes back.
#include <chrono>
#include <iostream>

#include "commands.h"
#include "common/text_util.h"
#include "serial/port_factory.h"

namespace cli {

namespace {

// Printable ASCII as it is, anything else as \xNN; a line break after each LF.
std::string visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    out += common::format_text("\\x%02x", c);
    if (c == '\n') out += '\n';
  }
  return out;
}

}  // namespace

int run_probe(const ParsedArgs& args) {
  const std::string& name = args.positional[0];
  const auto dtr = args.on_off("--dtr");
  const auto rts = args.on_off("--rts");
  try {
    auto port = serial::open_port(name, static_cast<int>(args.whole("--baud").value_or(115200)));
    // both lines in one step: a reset circuit must not see the state between
    if (dtr && rts) {
      port->set_dtr_rts(*dtr, *rts);
    } else if (dtr) {
      port->set_dtr(*dtr);
    } else if (rts) {
      port->set_rts(*rts);
    }
    if (args.has("--send")) port->write(args.text("--send") + (args.flag("--crlf") ? "\r\n" : ""));
    using Clock = std::chrono::steady_clock;
    const std::chrono::duration<double> listen(args.decimal("--for").value_or(1.0));
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(listen);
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
