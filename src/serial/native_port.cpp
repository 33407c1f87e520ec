/*
 * Drives a serial device through QSerialPort behind the hooks of SerialPort. Apart from
 * backend_open() and backend_close(), the hooks use port_ unchecked, so they need an open port.
 * Reads and writes wait in slices of at most kWaitSlice and look at close_requested() in between,
 * so a close need not wait for the full timeout.
 */
#include "serial/native_port.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#ifdef _WIN32
#define NOMINMAX  // std::min, not the macro
#include <windows.h>
#else
#include <termios.h>
#endif

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// Longest time a write may make no progress before it counts as failed.
constexpr Millis kWriteStall{5000};

}  // namespace

NativePort::NativePort(std::string name, int baudrate) : SerialPort(std::move(name), baudrate) {}

NativePort::~NativePort() {
  // Done here while virtual calls still reach this class; in the base destructor they no longer
  // would, and port_ would be gone.
  close_in_destructor();
}

void NativePort::backend_open() {
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(QString::fromStdString(name()));
  if (!port->open(QIODevice::ReadWrite)) fail_open(port->errorString().toStdString());
  const bool configured = port->setBaudRate(baudrate()) && port->setDataBits(QSerialPort::Data8) &&
                          port->setParity(QSerialPort::NoParity) && port->setStopBits(QSerialPort::OneStop) &&
                          port->setFlowControl(QSerialPort::NoFlowControl);
  if (!configured)
    fail_open("cannot set 8N1 at " + std::to_string(baudrate()) + ": " + port->errorString().toStdString());
  // Stored only once fully configured; until then the local pointer owns the device, and leaving
  // by an exception closes it.
  port_ = std::move(port);
}

void NativePort::backend_close() {
  if (port_) port_->close();
  port_.reset();
}

void NativePort::backend_receive(Millis wait) {
  const auto deadline = Clock::now() + wait;
  while (true) {
    if (port_->bytesAvailable() > 0) {
      input_.append(port_->readAll().toStdString());
      return;
    }
    // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with waits of 0.
    const auto left = std::chrono::ceil<Millis>(deadline - Clock::now());
    if (close_requested()) return;
    if (!port_->waitForReadyRead(static_cast<int>(std::clamp(left, Millis{0}, kWaitSlice).count()))) {
      // A slice that runs out also sets an error, TimeoutError, which is no failure.
      if (port_->error() != QSerialPort::NoError && port_->error() != QSerialPort::TimeoutError) {
        const std::string reason = port_->errorString().toStdString();
        port_->clearError();
        fail("read failed (" + reason + ")");
      }
      // Tested after the wait, so even a wait of 0 polls the device once.
      if (left <= Millis{0}) return;
    }
  }
}

void NativePort::backend_write(std::string_view bytes) {
  if (port_->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    fail("write failed (" + port_->errorString().toStdString() + ")");
  }
  // Limits the time without progress, not the whole write: a long write at a low rate may take far
  // more than 5 s as long as bytes keep leaving.
  auto stall_deadline = Clock::now() + kWriteStall;
  // A close request ends the loop without an error, even with bytes still unsent.
  while (port_->bytesToWrite() > 0 && !close_requested()) {
    const qint64 before = port_->bytesToWrite();
    port_->waitForBytesWritten(static_cast<int>(kWaitSlice.count()));
    if (port_->bytesToWrite() < before) stall_deadline = Clock::now() + kWriteStall;
    if (Clock::now() > stall_deadline) fail("write timed out");
  }
}

void NativePort::backend_flush() {
  // bytes handed to the driver still have to leave the UART
#ifdef _WIN32
  ::FlushFileBuffers(port_->handle());
#else
  ::tcdrain(static_cast<int>(port_->handle()));
#endif
}

void NativePort::backend_set_baudrate(int rate) {
  if (!port_->setBaudRate(rate)) fail("cannot set baud rate " + std::to_string(rate));
}

void NativePort::backend_discard_input() {
  port_->clear(QSerialPort::Input);
}

void NativePort::backend_discard_output() {
  port_->clear(QSerialPort::Output);
}

void NativePort::backend_set_dtr(bool on) {
  if (!port_->setDataTerminalReady(on)) {
    // Cleared so that a later look at error() does not meet this refusal, which concerns only the
    // control line.
    port_->clearError();
    throw SerialError("DTR/RTS not supported on " + name());
  }
}

void NativePort::backend_set_rts(bool on) {
  if (!port_->setRequestToSend(on)) {
    port_->clearError();
    throw SerialError("DTR/RTS not supported on " + name());
  }
}

std::vector<std::string> list_ports() {
  std::vector<std::string> names;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef _WIN32
    names.push_back(info.portName().toStdString());
#else
    // The full path, such as /dev/ttyUSB0, where portName() would give only ttyUSB0.
    names.push_back(info.systemLocation().toStdString());
#endif
  }
  return names;
}

}  // namespace serial
