#pragma once

#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace serial {

// A port of the kind its name says, not yet open: "rfc2217://host:port" a
// network port, "pipe://NAME" an in-process line, anything else a device of
// this computer (COM4, /dev/ttyUSB0).
std::unique_ptr<SerialPort> make_port(const std::string& name, int baudrate);

// make_port, opened.
std::unique_ptr<SerialPort> open_port(const std::string& name, int baudrate);

}  // namespace serial
