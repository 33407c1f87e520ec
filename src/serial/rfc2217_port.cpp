/*
 * Drives a serial port on a remote server over one TCP socket. Incoming bytes pass through pump to
 * the decoder, whose callbacks append data to input_, reply to option offers and store command
 * answers in answers_. For a setting, the old answer is erased before the request is sent, then
 * await_answer pumps until a new one is there and checked compares it with the value asked for.
 * Opening runs lookup, connection, negotiation and settings in that order, and a failure on the
 * way drops the socket.
 */
#include "serial/rfc2217_port.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <thread>

#include "common/numbers.h"
#include "common/text_util.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Millis kWriteStall{5000};

Millis left_until(Clock::time_point deadline) {
  // Rounded up and never negative: 0.3 ms left gives 1 ms, so a waiting loop does not spin through
  // the last fraction.
  return std::max(Millis{0}, std::chrono::ceil<Millis>(deadline - Clock::now()));
}

}  // namespace

Rfc2217Port::Rfc2217Port(std::string name, int baudrate, HostLookup::Resolve resolve)
    : SerialPort(std::move(name), baudrate), resolve_(std::move(resolve)) {
  decoder_.on_data = [this](std::string_view data) {
    // Keeps what fits and loses the rest: with 1,048,570 bytes held, 6 of 10 new ones are kept.
    // The inner min stops the subtraction from wrapping should input_ ever be longer than the
    // limit.
    input_.append(data.substr(0, kInputLimit - std::min(kInputLimit, input_.size())));
  };
  decoder_.on_command = [this](std::uint8_t verb, std::uint8_t option) { on_command(verb, option); };
  decoder_.on_subnegotiation = [this](std::string_view payload) { on_subnegotiation(payload); };
}

Rfc2217Port::~Rfc2217Port() {
  close_in_destructor();
}

void Rfc2217Port::backend_open() {
  const std::string address = name().substr(kRfc2217Scheme.size());
  // The last colon splits host from port, so a bracketed IPv6 host keeps its own colons. Without a
  // colon the host comes out empty and the check below rejects the name.
  const auto colon = address.rfind(':');
  std::string host = address.substr(0, colon == std::string::npos ? 0 : colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = address.substr(colon + 1);
  // blanks before the number pass, blanks after it do not
  const bool blank_at_end = !port_text.empty() && common::kBlanks.find(port_text.back()) != std::string_view::npos;
  // 0 stands for a number that cannot be read and fails the range check below.
  const long long port = blank_at_end ? 0 : common::parse_whole(port_text).value_or(0);
  if (colon == std::string::npos || host.empty() || port <= 0 || port > 65535) {
    fail_open("expected rfc2217://HOST:PORT");
  }
  // State from an earlier open must go first: a leftover `agreed` would end the negotiation loop
  // before the server had said anything.
  answers_.clear();
  decoder_.reset();
  com_port_ = ComPort::asked;
  buffered_peak_ = 0;
  try {
    connect_socket(host, static_cast<std::uint16_t>(port));
    using namespace telnet;
    send(telnet::command(WILL, COM_PORT_OPTION) + telnet::command(WILL, BINARY) + telnet::command(DO, BINARY) +
         telnet::command(WILL, SGA) + telnet::command(DO, SGA));
    const auto deadline = Clock::now() + kAnswerTimeout;
    while (com_port_ == ComPort::asked && !close_requested()) {
      if (Clock::now() >= deadline) fail_open("the server does not answer the RFC 2217 negotiation");
      pump(left_until(deadline), true);
    }
    if (com_port_ == ComPort::refused) fail_open("the server refuses RFC 2217");
    // its answer is awaited alongside the others', since it may never come
    const Request no_flow{SET_CONTROL, std::string(1, CONTROL_NO_FLOW), "no flow control"};
    send_request(no_flow);
    const auto no_flow_sent = Clock::now();
    backend_set_baudrate(baudrate());
    command({SET_DATASIZE, std::string(1, 8), "data size"});
    command({SET_PARITY, std::string(1, PARITY_NONE), "parity"});
    command({SET_STOPSIZE, std::string(1, STOPSIZE_ONE), "stop size"});
    // The four settings above each waited for their own answer, and that time counts here: if they
    // took 100 ms, 150 ms of kFlowControlWait remain.
    check_flow_control(no_flow, no_flow_sent);
  } catch (const PortOpenError&) {
    // This error is already worded as a failed open, so it goes on unchanged; other serial errors
    // are reworded below.
    backend_close();
    throw;
  } catch (const SerialError& error) {
    // a failure of the negotiation is a failure to open
    backend_close();
    fail_open(error.what());
  }
  // Data that came during the negotiation is dropped, so the owner starts with an empty input.
  input_.clear();
}

void Rfc2217Port::connect_socket(const std::string& host, std::uint16_t port) {
  socket_.reset();
  // One deadline covers the lookup and all addresses tried: a lookup of 1 s leaves 2 s for
  // connecting, not 2 s for each address.
  const auto deadline = Clock::now() + kConnectTimeout;
  HostLookup lookup(host, resolve_);
  while (!lookup.wait(std::min(left_until(deadline), kWaitSlice))) {
    // Returns without a connection; the send that follows in backend_open then fails and ends the
    // open.
    if (close_requested()) return;
    if (Clock::now() >= deadline) fail_open("host lookup timed out");
  }
  const QHostInfo found = lookup.result();
  if (found.error() != QHostInfo::NoError || found.addresses().isEmpty()) {
    fail_open("host " + host + " not found (" + found.errorString().toStdString() + ")");
  }
  std::string error;
  for (const QHostAddress& address : found.addresses()) {
    socket_ = std::make_unique<QTcpSocket>();
    socket_->connectToHost(address, port);
    while (socket_->state() != QAbstractSocket::ConnectedState) {
      if (close_requested()) return;
      const Millis left = left_until(deadline);
      if (left <= Millis{0}) fail_open("connection timed out");
      // A slice may run out while the attempt is still under way, and then the loop goes round
      // again. Only UnconnectedState means that this address has failed.
      if (!socket_->waitForConnected(static_cast<int>(std::min(left, kWaitSlice).count())) &&
          socket_->state() == QAbstractSocket::UnconnectedState) {
        break;
      }
    }
    if (socket_->state() == QAbstractSocket::ConnectedState) {
      socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      socket_->setReadBufferSize(kSocketBuffer);
      return;
    }
    error = socket_->errorString().toStdString();  // the next address may do
  }
  // Reached when no address could be connected; the message is the last one's.
  fail_open(error);
}

void Rfc2217Port::backend_close() {
  // abort closes at once and throws away unsent bytes, so closing does not wait for a stalled
  // server.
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
    // Progress restarts the five seconds, so a long but moving transfer goes through and only a
    // standstill times out.
    if (socket_->bytesToWrite() < before) stall_deadline = Clock::now() + kWriteStall;
    if (Clock::now() > stall_deadline) fail("write timed out");
  }
}

void Rfc2217Port::pump(Millis wait, bool awaiting_answer) {
  const std::size_t room = kInputLimit - std::min(kInputLimit, input_.size());
  if (room == 0 && !awaiting_answer) {
    // nothing is read until the owner takes some: only the time-out or a
    // close ends this wait
    std::this_thread::sleep_for(std::min(wait, kWaitSlice));
    return;
  }
  const auto deadline = Clock::now() + wait;
  while (true) {
    if (const qint64 available = socket_->bytesAvailable(); available > 0) {
      // With 100 bytes of room and 300 in the socket, a plain read takes 100 and leaves 200. One
      // that awaits an answer takes all 300, since the answer may lie behind the data.
      const qint64 take = awaiting_answer ? available : std::min(available, static_cast<qint64>(room));
      decoder_.feed(socket_->read(take).toStdString());
      buffered_peak_ = std::max(buffered_peak_, input_.size() + static_cast<std::size_t>(socket_->bytesAvailable()));
      return;
    }
    // Tested only once the socket has nothing to read, so bytes that came before the server hung
    // up are still delivered.
    if (socket_->state() != QAbstractSocket::ConnectedState) fail("connection lost");
    const Millis left = left_until(deadline);
    if (close_requested()) return;
    // `left` is measured before waiting, so a wait of zero still polls the socket once; if data
    // turns up, the loop goes round and reads it.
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
  // Byte 255 begins a telnet command, so data has to be escaped before it is sent.
  send(telnet::escape(bytes));
}

// Gives all values of one control setting the same key, so DTR on and DTR off replace each other
// in answers_. The order of the tests matters: each upper bound relies on the lower ranges having
// returned already, and the DCD and DSR flow values, which lie above them, are named in the first
// test.
Rfc2217Port::AnswerKey Rfc2217Port::answer_key(std::uint8_t answer_code, std::string_view value) {
  using namespace telnet;
  if (answer_code != SET_CONTROL + kServerAnswer || value.empty()) return {answer_code, 0};
  const auto setting = static_cast<std::uint8_t>(value[0]);
  if (setting <= CONTROL_HARDWARE_FLOW || setting == CONTROL_DCD_FLOW || setting == CONTROL_DSR_FLOW) {
    return {answer_code, CONTROL_FLOW_QUERY};
  }
  if (setting <= CONTROL_BREAK_OFF) return {answer_code, CONTROL_BREAK_OFF};
  if (setting <= CONTROL_DTR_OFF) return {answer_code, CONTROL_DTR_QUERY};
  if (setting <= CONTROL_RTS_OFF) return {answer_code, CONTROL_RTS_QUERY};
  return {answer_code, CONTROL_INBOUND_QUERY};
}

std::string Rfc2217Port::request_bytes(const Request& request) {
  // Must happen before the send, or await_answer would take the old answer for the new one: an
  // earlier "DTR on" would be held against a request for "DTR off" and fail it.
  answers_.erase(answer_key(request.code + telnet::kServerAnswer, request.value));
  return telnet::com_port_command(request.code, request.value);
}

void Rfc2217Port::send_request(const Request& request) {
  send(request_bytes(request));
}

std::optional<Rfc2217Port::Answer> Rfc2217Port::await_answer(const Request& request, Clock::time_point deadline) {
  const AnswerKey key = answer_key(request.code + telnet::kServerAnswer, request.value);
  while (!answers_.count(key)) {
    // A close throws instead of returning nothing, so callers do not mistake it for a silent
    // server.
    if (close_requested()) fail("port is closed");
    // Taken before the pump, so once the deadline has passed there is one more read, and an answer
    // it brings still counts.
    const bool last = Clock::now() >= deadline;
    pump(left_until(deadline), true);  // at the deadline, still takes what is there
    if (last && !answers_.count(key)) return std::nullopt;
  }
  return answers_[key];
}

Rfc2217Port::Answer Rfc2217Port::checked(const Request& request, const std::optional<Answer>& answer) const {
  if (!answer) fail("no answer from the server to " + request.what);
  // The answer carries the value now in force: a server that replies 9600 to a request for 115200
  // has not accepted it.
  if (answer->value != request.value) fail("the server did not accept " + request.what);
  return *answer;
}

Rfc2217Port::Answer Rfc2217Port::command(const Request& request) {
  send_request(request);
  return checked(request, await_answer(request, Clock::now() + kAnswerTimeout));
}

void Rfc2217Port::check_flow_control(const Request& request, Clock::time_point sent) {
  const auto answer = await_answer(request, sent + kFlowControlWait);
  if (!answer) return;  // no answer (ser2net in front of a pty): go on
  // An empty value counts as 0 and ends in checked, which rejects it because it differs from the
  // request.
  switch (answer->value.empty() ? 0 : static_cast<std::uint8_t>(answer->value[0])) {
    case telnet::CONTROL_SOFTWARE_FLOW:
      fail("the server keeps software flow control");
    case telnet::CONTROL_HARDWARE_FLOW:
    case telnet::CONTROL_DCD_FLOW:
    case telnet::CONTROL_DSR_FLOW:
      fail("the server keeps hardware flow control");
    default:
      checked(request, answer);
  }
}

void Rfc2217Port::backend_set_baudrate(int rate) {
  // The rate travels as four bytes, high byte first: 115200 is 00 01 C2 00.
  command(
      {telnet::SET_BAUDRATE, telnet::u32_be(static_cast<std::uint32_t>(rate)), "baud rate " + std::to_string(rate)});
}

void Rfc2217Port::backend_discard_input() {
  // what arrived before the server's answer was in flight before the purge
  const Answer answer = command({telnet::PURGE_DATA, std::string(1, telnet::PURGE_RECEIVE), "purge of input"});
  // If 40 bytes were held when the answer came and 10 followed it, the first 40 go and the 10
  // stay.
  input_.erase(0, std::min(answer.input_mark, input_.size()));
}

void Rfc2217Port::backend_discard_output() {
  command({telnet::PURGE_DATA, std::string(1, telnet::PURGE_TRANSMIT), "purge of output"});
}

Rfc2217Port::Request Rfc2217Port::dtr_request(bool on) {
  return {telnet::SET_CONTROL, std::string(1, on ? telnet::CONTROL_DTR_ON : telnet::CONTROL_DTR_OFF),
          on ? "DTR on" : "DTR off"};
}

Rfc2217Port::Request Rfc2217Port::rts_request(bool on) {
  return {telnet::SET_CONTROL, std::string(1, on ? telnet::CONTROL_RTS_ON : telnet::CONTROL_RTS_OFF),
          on ? "RTS on" : "RTS off"};
}

void Rfc2217Port::backend_set_dtr(bool on) {
  command(dtr_request(on));
}

void Rfc2217Port::backend_set_rts(bool on) {
  command(rts_request(on));
}

void Rfc2217Port::backend_set_dtr_rts(bool dtr, bool rts) {
  const Request requests[] = {dtr_request(dtr), rts_request(rts)};
  // in one write, answers awaited together: the module stays in the state
  // between the two no longer than the server takes to read them; a write
  // each or a wait for each answer could keep it there past its reset
  // circuit's delay and change the boot mode
  send(request_bytes(requests[0]) + request_bytes(requests[1]));
  const auto deadline = Clock::now() + kAnswerTimeout;
  // The two requests have different keys, so their answers may come in either order; the second
  // gets whatever time the first left.
  for (const Request& request : requests) checked(request, await_answer(request, deadline));
}

void Rfc2217Port::on_command(std::uint8_t verb, std::uint8_t option) {
  using namespace telnet;
  if (option == COM_PORT_OPTION && (verb == DO || verb == DONT)) {
    // Only the first reply decides; a later DO or DONT changes nothing.
    if (com_port_ == ComPort::asked) com_port_ = verb == DO ? ComPort::agreed : ComPort::refused;
    return;
  }
  const bool ours = option == BINARY || option == SGA;
  if (ours) return;  // answers to what we asked for
  // refuse anything else the server asks for, COM-PORT-OPTION on its side too
  if (verb == WILL) send(telnet::command(DONT, option));
  if (verb == DO) send(telnet::command(WONT, option));
}

void Rfc2217Port::on_subnegotiation(std::string_view payload) {
  // Two bytes, the option and the answer code, are the least needed; with exactly two the value is
  // empty.
  if (payload.size() < 2 || static_cast<std::uint8_t>(payload[0]) != telnet::COM_PORT_OPTION) return;
  const std::string_view value = payload.substr(2);
  // Data ahead of the answer is already in input_, so its size marks where in the stream the
  // answer came.
  answers_[answer_key(static_cast<std::uint8_t>(payload[1]), value)] = {std::string(value), input_.size()};
}

}  // namespace serial
