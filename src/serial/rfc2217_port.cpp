#include "serial/rfc2217_port.h"

#include <QTcpSocket>

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Millis kWriteStall{5000};

Millis left_until(Clock::time_point deadline) {
  return std::max(Millis{0}, std::chrono::ceil<Millis>(deadline - Clock::now()));
}

}  // namespace

Rfc2217Port::Rfc2217Port(std::string name, int baudrate) : SerialPort(std::move(name), baudrate) {
  decoder_.on_data = [this](std::string_view data) { input_.append(data); };
  decoder_.on_command = [this](std::uint8_t verb, std::uint8_t option) { on_command(verb, option); };
  decoder_.on_subnegotiation = [this](std::string_view payload) { on_subnegotiation(payload); };
}

Rfc2217Port::~Rfc2217Port() {
  close_in_destructor();
}

void Rfc2217Port::backend_open() {
  const std::string address = name().substr(kRfc2217Scheme.size());
  const auto colon = address.rfind(':');
  std::string host = address.substr(0, colon == std::string::npos ? 0 : colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  try {
    std::size_t used = 0;
    port = std::stoi(address.substr(colon + 1), &used);
    if (used != address.size() - colon - 1) port = 0;
  } catch (const std::exception&) {
  }
  if (colon == std::string::npos || host.empty() || port <= 0 || port > 65535) {
    fail_open("expected rfc2217://HOST:PORT");
  }
  answers_.clear();
  decoder_.reset();
  com_port_ = ComPort::asked;
  try {
    connect_socket(host, static_cast<std::uint16_t>(port));
    using namespace telnet;
    send(telnet::command(WILL, COM_PORT_OPTION) + telnet::command(WILL, BINARY) + telnet::command(DO, BINARY) +
         telnet::command(WILL, SGA) + telnet::command(DO, SGA));
    const auto deadline = Clock::now() + kAnswerTimeout;
    while (com_port_ == ComPort::asked && !close_requested()) {
      if (Clock::now() >= deadline) fail_open("the server does not answer the RFC 2217 negotiation");
      pump(left_until(deadline));
    }
    if (com_port_ == ComPort::refused) fail_open("the server refuses RFC 2217");
    backend_set_baudrate(baudrate());
    command(SET_DATASIZE, std::string(1, 8), "data size");
    command(SET_PARITY, std::string(1, PARITY_NONE), "parity");
    command(SET_STOPSIZE, std::string(1, STOPSIZE_ONE), "stop size");
  } catch (const SerialError& error) {
    backend_close();
    const std::string text = error.what();
    if (text.rfind("could not open port", 0) == 0) throw;
    fail_open(text);
  }
  input_.clear();
}

void Rfc2217Port::connect_socket(const std::string& host, std::uint16_t port) {
  socket_ = std::make_unique<QTcpSocket>();
  socket_->connectToHost(QString::fromStdString(host), port);
  const auto deadline = Clock::now() + kConnectTimeout;
  while (socket_->state() != QAbstractSocket::ConnectedState) {
    if (close_requested()) return;
    const Millis left = left_until(deadline);
    if (left <= Millis{0}) fail_open("connection timed out");
    if (!socket_->waitForConnected(static_cast<int>(std::min(left, kWaitSlice).count())) &&
        socket_->state() == QAbstractSocket::UnconnectedState) {
      fail_open(socket_->errorString().toStdString());
    }
  }
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void Rfc2217Port::backend_close() {
  if (socket_) socket_->abort();
  socket_.reset();
}

void Rfc2217Port::send(const std::string& bytes) {
  if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) fail("connection lost");
  if (socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    fail("write failed (" + socket_->errorString().toStdString() + ")");
  }
  auto stall_deadline = Clock::now() + kWriteStall;
  while (socket_->bytesToWrite() > 0 && !close_requested()) {
    const qint64 before = socket_->bytesToWrite();
    if (!socket_->waitForBytesWritten(static_cast<int>(kWaitSlice.count())) &&
        socket_->state() != QAbstractSocket::ConnectedState) {
      fail("connection lost");
    }
    if (socket_->bytesToWrite() < before) stall_deadline = Clock::now() + kWriteStall;
    if (Clock::now() > stall_deadline) fail("write timed out");
  }
}

void Rfc2217Port::pump(Millis wait) {
  const auto deadline = Clock::now() + wait;
  while (true) {
    if (socket_->bytesAvailable() > 0) {
      decoder_.feed(socket_->readAll().toStdString());
      return;
    }
    if (socket_->state() != QAbstractSocket::ConnectedState) fail("connection lost");
    const Millis left = left_until(deadline);
    if (close_requested()) return;
    if (!socket_->waitForReadyRead(static_cast<int>(std::min(left, kWaitSlice).count())) && left <= Millis{0}) {
      if (socket_->state() != QAbstractSocket::ConnectedState) fail("connection lost");
      return;
    }
  }
}

void Rfc2217Port::backend_receive(Millis wait) {
  pump(wait);
}

void Rfc2217Port::backend_write(std::string_view bytes) {
  send(telnet::escape(bytes));
}

Rfc2217Port::Answer Rfc2217Port::command(std::uint8_t code, const std::string& value, const std::string& what) {
  const std::uint8_t answer_code = code + telnet::kServerAnswer;
  answers_.erase(answer_code);
  send(telnet::com_port_command(code, value));
  const auto deadline = Clock::now() + kAnswerTimeout;
  while (!answers_.count(answer_code)) {
    if (close_requested()) fail("port is closed");
    if (Clock::now() >= deadline) fail("no answer from the server to " + what);
    pump(left_until(deadline));
  }
  Answer answer = answers_[answer_code];
  if (answer.value != value) fail("the server did not accept " + what);
  return answer;
}

void Rfc2217Port::backend_set_baudrate(int rate) {
  command(telnet::SET_BAUDRATE, telnet::u32_be(static_cast<std::uint32_t>(rate)), "baud rate " + std::to_string(rate));
}

void Rfc2217Port::backend_discard_input() {
  // what arrived before the server's answer was in flight before the purge
  const Answer answer = command(telnet::PURGE_DATA, std::string(1, telnet::PURGE_RECEIVE), "purge of input");
  input_.erase(0, std::min(answer.input_mark, input_.size()));
}

void Rfc2217Port::backend_discard_output() {
  command(telnet::PURGE_DATA, std::string(1, telnet::PURGE_TRANSMIT), "purge of output");
}

void Rfc2217Port::backend_set_dtr(bool on) {
  command(telnet::SET_CONTROL, std::string(1, on ? telnet::CONTROL_DTR_ON : telnet::CONTROL_DTR_OFF),
          on ? "DTR on" : "DTR off");
}

void Rfc2217Port::backend_set_rts(bool on) {
  command(telnet::SET_CONTROL, std::string(1, on ? telnet::CONTROL_RTS_ON : telnet::CONTROL_RTS_OFF),
          on ? "RTS on" : "RTS off");
}

void Rfc2217Port::on_command(std::uint8_t verb, std::uint8_t option) {
  using namespace telnet;
  if (option == COM_PORT_OPTION && (verb == DO || verb == DONT)) {
    if (com_port_ == ComPort::asked) com_port_ = verb == DO ? ComPort::agreed : ComPort::refused;
    return;
  }
  const bool ours = option == BINARY || option == SGA || option == COM_PORT_OPTION;
  if (ours) return;  // answers to what we asked for
  // refuse anything else the server asks for
  if (verb == WILL) send(telnet::command(DONT, option));
  if (verb == DO) send(telnet::command(WONT, option));
}

void Rfc2217Port::on_subnegotiation(std::string_view payload) {
  if (payload.size() < 2 || static_cast<std::uint8_t>(payload[0]) != telnet::COM_PORT_OPTION) return;
  answers_[static_cast<std::uint8_t>(payload[1])] = {std::string(payload.substr(2)), input_.size()};
}

}  // namespace serial
