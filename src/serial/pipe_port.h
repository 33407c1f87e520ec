#pragma once

#include <memory>
#include <string>

#include "serial/pipe_wire.h"
#include "serial/serial_port.h"

namespace serial {

// Names that open an in-process line registered under NAME: "pipe://NAME".
inline constexpr std::string_view kPipeScheme = "pipe://";

// Makes `wire` openable as "pipe://<name>" until it is unregistered or gone.
void register_pipe(const std::string& name, const std::shared_ptr<PipeWire>& wire);
void unregister_pipe(const std::string& name);

// The host end of a PipeWire as a SerialPort. Only one host may have a line
// open at a time, as with a real device.
class PipePort : public SerialPort {
 public:
  // A port on a given wire; its name is for messages.
  PipePort(std::shared_ptr<PipeWire> wire, int baudrate, std::string name = "pipe");
  // A port on the wire registered under a "pipe://NAME" name, looked up at open.
  PipePort(const std::string& name, int baudrate);
  ~PipePort() override;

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
  void backend_interrupt() override;

 private:
  std::shared_ptr<PipeWire> wire_;   // the line in use while open
  std::shared_ptr<PipeWire> fixed_;  // set when constructed on a wire
  std::mutex interrupt_mutex_;       // guards wire_ against a foreign close
};

}  // namespace serial
