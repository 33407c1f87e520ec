/*
 * Presents an in-process PipeWire as a SerialPort. The wire is given to the constructor or found
 * by name in a process-wide registry; backend_open() attaches to it as host, and the data and
 * control hooks forward to wire_ unchecked, so they need an open port.
 */
#include "serial/pipe_port.h"

#include <map>

namespace serial {

namespace {

std::mutex registry_mutex;  // guards registry
// Weak, so an entry does not keep its wire alive; once the wire is gone, lookup gives null as for
// an unknown name.
std::map<std::string, std::weak_ptr<PipeWire>> registry;

std::shared_ptr<PipeWire> find_pipe(const std::string& name) {
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(name);
  return it == registry.end() ? nullptr : it->second.lock();
}

}  // namespace

void register_pipe(const std::string& name, const std::shared_ptr<PipeWire>& wire) {
  std::lock_guard lock(registry_mutex);
  registry[name] = wire;
}

void unregister_pipe(const std::string& name) {
  std::lock_guard lock(registry_mutex);
  registry.erase(name);
}

PipePort::PipePort(std::shared_ptr<PipeWire> wire, int baudrate, std::string name)
    : SerialPort(std::move(name), baudrate), fixed_(std::move(wire)) {}

PipePort::PipePort(const std::string& name, int baudrate) : SerialPort(name, baudrate) {}

PipePort::~PipePort() {
  close_in_destructor();
}

void PipePort::backend_open() {
  std::shared_ptr<PipeWire> wire = fixed_;
  if (!wire && name().rfind(kPipeScheme, 0) == 0) wire = find_pipe(name().substr(kPipeScheme.size()));
  if (!wire) fail_open("no such in-process port");
  // Attached before wire_ is set, so after a refusal backend_close() finds no wire and does not
  // detach the host that holds it.
  if (!wire->attach_host(baudrate())) fail_open("port is busy");
  std::lock_guard lock(interrupt_mutex_);
  wire_ = std::move(wire);
}

void PipePort::backend_close() {
  std::shared_ptr<PipeWire> wire;
  {
    std::lock_guard lock(interrupt_mutex_);
    // Moved out under the mutex but detached after it is released, so detach_host() never runs
    // with interrupt_mutex_ held here.
    wire = std::move(wire_);
  }
  if (wire) wire->detach_host();
}

void PipePort::backend_receive(Millis wait) {
  wire_->host_receive(input_, wait);
}

void PipePort::backend_write(std::string_view bytes) {
  wire_->host_write(bytes);
}

void PipePort::backend_flush() {
  wire_->host_drain();
}

void PipePort::backend_set_baudrate(int rate) {
  wire_->host_set_baudrate(rate);
}

void PipePort::backend_discard_input() {
  wire_->host_discard_input();
}

void PipePort::backend_discard_output() {
  wire_->host_discard_output();
}

void PipePort::backend_set_dtr(bool on) {
  wire_->host_set_dtr(on);
}

void PipePort::backend_set_rts(bool on) {
  wire_->host_set_rts(on);
}

void PipePort::backend_interrupt() {
  // Held through the call, so a concurrent backend_close() cannot take the wire away midway.
  std::lock_guard lock(interrupt_mutex_);
  if (wire_) wire_->host_interrupt();
}

}  // namespace serial
