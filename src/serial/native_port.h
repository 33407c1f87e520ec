#pragma once

#include <memory>
#include <vector>

#include "serial/serial_port.h"

class QSerialPort;

namespace serial {

// A device of the computer (COM4, /dev/ttyUSB0, /dev/pts/3) through
// QSerialPort. QSerialPort may only be touched by the owner thread, so waits
// run in slices and a foreign close is finished by the owner.
class NativePort : public SerialPort {
 public:
  NativePort(std::string name, int baudrate);
  ~NativePort() override;

 protected:
  void backend_open() override;
  void backend_close() override;
  void backend_receive(Millis wait) override;
  void backend_write(std::string_view bytes) override;
  void backend_flush() override;
  void backend_set_baudrate(int rate) override;
  void backend_discard_input() override;
  void backend_discard_output() override;
  void backend_set_dtr(bool on) override;
  void backend_set_rts(bool on) override;

 private:
  std::unique_ptr<QSerialPort> port_;
};

// The serial devices of this computer, by the names that open them.
std::vector<std::string> list_ports();

}  // namespace serial
