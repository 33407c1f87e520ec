/*
 * Picks the port class from the start of the name; whatever carries neither scheme goes to
 * NativePort.
 */
#include "serial/port_factory.h"

#include "serial/native_port.h"
#include "serial/pipe_port.h"
#include "serial/rfc2217_port.h"

namespace serial {

std::unique_ptr<SerialPort> make_port(const std::string& name, int baudrate) {
  // rfind from position 0 matches only at the very start of the name.
  if (name.rfind(kRfc2217Scheme, 0) == 0) return std::make_unique<Rfc2217Port>(name, baudrate);
  if (name.rfind(kPipeScheme, 0) == 0) return std::make_unique<PipePort>(name, baudrate);
  return std::make_unique<NativePort>(name, baudrate);
}

std::unique_ptr<SerialPort> open_port(const std::string& name, int baudrate) {
  auto port = make_port(name, baudrate);
  port->open();
  return port;
}

}  // namespace serial
