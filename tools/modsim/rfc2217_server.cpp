/*
 * Joins one PipeWire to one TCP client by speaking telnet's COM-PORT protocol to the client.
 * Rfc2217Server starts a QThread whose run() builds an Rfc2217Session on its own stack and reports
 * through a future whether it listens. Client bytes go through the decoder, which passes data to
 * the wire and commands to the handlers; device bytes come back through pump_device(), woken by
 * the wire's notification, by the pacing timer or by the socket having sent something. Other
 * threads reach the session through queued calls, under a mutex that guards its pointer.
 */
#include "modsim/rfc2217_server.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <future>
#include <iostream>

#include "modsim/rfc2217_session_p.h"
#include "serial/serial_error.h"
#include "serial/telnet_codec.h"

namespace modsim {

namespace {

std::string one_byte(std::uint8_t byte) {
  return std::string(1, static_cast<char>(byte));
}

}  // namespace

Rfc2217Session::Rfc2217Session(std::shared_ptr<serial::PipeWire> wire, Rfc2217Server::Log log,
                               Rfc2217Server::Quirks quirks)
    : wire_(std::move(wire)),
      log_(std::move(log)),
      quirks_(quirks),
      server_(new QTcpServer(this)),
      pace_timer_(new QTimer(this)),
      notify_(std::make_shared<NotifyTarget>()) {
  notify_->session = this;
  pace_timer_->setSingleShot(true);
  pace_timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(pace_timer_, &QTimer::timeout, this, [this] { pump_device(); });
  QObject::connect(server_, &QTcpServer::newConnection, this, [this] { accept_pending(); });
  decoder_.on_data = [this](std::string_view data) { wire_->host_write(data); };
  decoder_.on_command = [this](std::uint8_t verb, std::uint8_t option) { on_command(verb, option); };
  decoder_.on_subnegotiation = [this](std::string_view payload) { on_subnegotiation(payload); };
}

Rfc2217Session::~Rfc2217Session() {
  {
    // Taking the mutex waits out a notification that is just queueing a call; later ones see null
    // and queue nothing. Calls still queued are dropped by QObject's own destructor.
    std::lock_guard lock(notify_->mutex);
    notify_->session = nullptr;
  }
  drop_client();
}

bool Rfc2217Session::listen(const std::string& address, std::uint16_t port, std::string& error) {
  // a name that is no address must be resolved: a null address would listen
  // on every interface
  QHostAddress host;
  if (!host.setAddress(QString::fromStdString(address))) {
    const QHostInfo found = QHostInfo::fromName(QString::fromStdString(address));
    if (found.error() != QHostInfo::NoError || found.addresses().isEmpty()) {
      error = "host " + address + " not found";
      return false;
    }
    host = found.addresses().front();
  }
  if (server_->listen(host, port)) return true;
  error = server_->errorString().toStdString();
  return false;
}

std::uint16_t Rfc2217Session::bound_port() const {
  return server_->serverPort();
}

// Serves one waiting connection when the port is free and refuses the others. The check for a
// hung-up client comes first, or a client that reconnects at once would be refused because of its
// own old connection.
void Rfc2217Session::accept_pending() {
  notice_client_end();
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    const std::string peer = socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
    if (client_ || !wire_->attach_host(wire_->baudrate())) {
      log_("rfc2217 server port " + std::to_string(bound_port()) + ": refused " + peer + ", port in use");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    client_ = socket;
    client_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Half a command left by the last client must not swallow this one's first bytes, and with
    // agreed_ emptied its requests are answered afresh.
    decoder_.reset();
    agreed_.clear();
    QObject::connect(client_, &QTcpSocket::readyRead, this, [this] { client_data(); });
    QObject::connect(client_, &QTcpSocket::bytesWritten, this, [this] { pump_device(); });
    QObject::connect(client_, &QTcpSocket::disconnected, this, [this] {
      log_("rfc2217 server port " + std::to_string(bound_port()) + ": client disconnected");
      drop_client();
    });
    // Weak, so the wire does not keep the target alive after the session. The flag lets one queued
    // call stand for many notifications until pump_device() clears it.
    std::weak_ptr<NotifyTarget> target = notify_;
    wire_->set_host_notify([target] {
      auto strong = target.lock();
      if (!strong || strong->scheduled.exchange(true)) return;
      std::lock_guard lock(strong->mutex);
      // by name: nothing of ours crosses threads but through the wire's lock
      if (strong->session) QMetaObject::invokeMethod(strong->session, "pump_device", Qt::QueuedConnection);
    });
    log_("rfc2217 server port " + std::to_string(bound_port()) + ": client " + peer);
  }
}

void Rfc2217Session::notice_client_end() {
  // Reading what it left finds the end of a client that has hung up.
  while (client_ && client_->state() == QAbstractSocket::ConnectedState && client_->waitForReadyRead(0)) {
  }
  if (client_ && client_->state() != QAbstractSocket::ConnectedState) {
    log_("rfc2217 server port " + std::to_string(bound_port()) + ": client disconnected");
    drop_client();
  }
}

void Rfc2217Session::drop_client() {
  if (!client_) return;
  wire_->set_host_notify({});
  // what the client sent and the line has not carried yet goes with it, or
  // the next client's first bytes would queue behind it
  wire_->host_discard_output();
  wire_->detach_host();
  pace_timer_->stop();
  // Signals are cut before abort(), which would otherwise emit disconnected and come back in here.
  // deleteLater() is needed because this may run inside one of the socket's own signals.
  client_->disconnect(this);
  client_->abort();
  client_->deleteLater();
  client_ = nullptr;
}

void Rfc2217Session::client_data() {
  if (client_) decoder_.feed(client_->readAll().toStdString());
}

// Moves what the wire has ready to the socket, escaped for telnet. At the backlog limit it returns
// with no timer set, and bytesWritten calls it again.
void Rfc2217Session::pump_device() {
  // Cleared before the bytes are taken: a notification after host_take() then queues a new call,
  // where clearing later could lose it. It is cleared without a client too, or a flag left set
  // would silence notifications for the next one.
  notify_->scheduled = false;
  if (!client_) return;
  // a client that does not read: leave the device's output on the wire,
  // where it is bounded, until the socket has sent what it holds
  if (client_->bytesToWrite() >= kClientBacklog) return;
  std::string bytes;
  const auto next = wire_->host_take(bytes);
  if (!bytes.empty()) send(serial::telnet::escape(bytes));
  if (next) {
    // The wait is cut to whole milliseconds, 2.7 ms to 2, so the timer may fire early and the next
    // run sets it again; a time already past gives 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - serial::Clock::now());
    pace_timer_->start(static_cast<int>(std::max<long long>(0, wait.count())));
  }
}

void Rfc2217Session::send(const std::string& bytes) {
  if (client_) client_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Answers option requests: DO BINARY gets WILL, WILL COM-PORT-OPTION gets DO, DO COM-PORT-OPTION
// gets WONT, and an unsupported option gets WONT or DONT to match the verb.
void Rfc2217Session::on_command(std::uint8_t verb, std::uint8_t option) {
  using namespace serial::telnet;
  const bool asks_us = verb == DO;         // DO: may we do it; WILL: may they
  if (verb != WILL && verb != DO) return;  // WONT/DONT need no answer
  // COM-PORT-OPTION is the client's to do, never ours
  const bool supported = option == BINARY || option == SGA || (option == COM_PORT_OPTION && !asks_us);
  const std::uint8_t reply = supported ? (asks_us ? WILL : DO) : (asks_us ? WONT : DONT);
  // answer a request once; a repeat of an agreed option is no new request
  if (!agreed_.insert({reply, option}).second) return;
  send(serial::telnet::command(reply, option));
}

void Rfc2217Session::answer(std::uint8_t code, const std::string& value) {
  const std::string bytes = serial::telnet::com_port_command(code + serial::telnet::kServerAnswer, value);
  if (quirks_.answer_delay <= serial::Millis{0}) {
    send(bytes);
    return;
  }
  // for this client only: a late answer must not reach the next one
  QTimer::singleShot(quirks_.answer_delay, Qt::PreciseTimer, this, [this, to = QPointer<QTcpSocket>(client_), bytes] {
    // QPointer turns null when the socket is deleted; the comparison also stops an answer to a
    // dropped socket that still awaits deletion.
    if (to && to == client_) send(bytes);
  });
}

// The payload is the option, a command code and the value: 44, 1, 00 01 C2 00 asks for 115200
// baud. Payloads without a code, or for another option, are ignored.
void Rfc2217Session::on_subnegotiation(std::string_view payload) {
  using namespace serial::telnet;
  if (payload.size() < 2 || static_cast<std::uint8_t>(payload[0]) != COM_PORT_OPTION) return;
  const auto code = static_cast<std::uint8_t>(payload[1]);
  const std::string_view value = payload.substr(2);
  const std::uint8_t first = value.empty() ? 0 : static_cast<std::uint8_t>(value[0]);
  switch (code) {
    case SIGNATURE:
      if (value.empty()) answer(code, "kav-modsim");
      break;
    case SET_BAUDRATE: {
      const std::uint32_t rate = from_u32_be(value);
      // A value of 0 asks for the current rate. The answer reads the wire after the change, so it
      // tells the rate in force.
      if (value.size() == 4 && rate > 0) wire_->host_set_baudrate(static_cast<int>(rate));
      answer(code, u32_be(static_cast<std::uint32_t>(wire_->baudrate())));
      break;
    }
    case SET_DATASIZE:
      answer(code, one_byte(8));
      break;
    case SET_PARITY:
      answer(code, one_byte(PARITY_NONE));
      break;
    case SET_STOPSIZE:
      answer(code, one_byte(STOPSIZE_ONE));
      break;
    case SET_CONTROL:
      on_set_control(first);
      break;
    case PURGE_DATA:
      // Both directions are seen from the client: receive drops device bytes, transmit drops
      // client bytes the line has not carried. Another value drops nothing and is echoed.
      if (first == PURGE_RECEIVE || first == PURGE_BOTH) wire_->host_discard_input();
      if (first == PURGE_TRANSMIT || first == PURGE_BOTH) wire_->host_discard_output();
      answer(code, one_byte(first));
      break;
    case SET_LINESTATE_MASK:
    case SET_MODEMSTATE_MASK:
      answer(code, one_byte(first));
      break;
    default:  // flow-control suspend and resume, and codes we do not know
      break;
  }
}

void Rfc2217Session::on_set_control(std::uint8_t value) {
  using namespace serial::telnet;
  switch (value) {
    case CONTROL_DTR_ON:
    case CONTROL_DTR_OFF:
      wire_->host_set_dtr(value == CONTROL_DTR_ON);
      answer(SET_CONTROL, one_byte(value));
      break;
    case CONTROL_RTS_ON:
    case CONTROL_RTS_OFF:
      wire_->host_set_rts(value == CONTROL_RTS_ON);
      answer(SET_CONTROL, one_byte(value));
      break;
    case CONTROL_DTR_QUERY:
      answer(SET_CONTROL, one_byte(wire_->dtr() ? CONTROL_DTR_ON : CONTROL_DTR_OFF));
      break;
    case CONTROL_RTS_QUERY:
      answer(SET_CONTROL, one_byte(wire_->rts() ? CONTROL_RTS_ON : CONTROL_RTS_OFF));
      break;
    case 4:  // break query, on, off: no break here
    case 5:
    case CONTROL_BREAK_OFF:
      answer(SET_CONTROL, one_byte(CONTROL_BREAK_OFF));
      break;
    case CONTROL_NO_FLOW:
      answer_flow_control();
      break;
    default:
      // No flow control is in force either way, so what is left gets the no-flow answer of its
      // direction: the inbound one from CONTROL_INBOUND_QUERY up, the outbound one below it.
      answer(SET_CONTROL, one_byte(value >= CONTROL_INBOUND_QUERY ? CONTROL_INBOUND_NO_FLOW : CONTROL_NO_FLOW));
      break;
  }
}

void Rfc2217Session::answer_flow_control() {
  using namespace serial::telnet;
  switch (quirks_.flow_answer) {
    case Rfc2217Server::Quirks::FlowAnswer::no_flow:
      answer(SET_CONTROL, one_byte(CONTROL_NO_FLOW));
      break;
    case Rfc2217Server::Quirks::FlowAnswer::none:
      break;
    case Rfc2217Server::Quirks::FlowAnswer::software:
      answer(SET_CONTROL, one_byte(CONTROL_SOFTWARE_FLOW));
      break;
    case Rfc2217Server::Quirks::FlowAnswer::hardware:
      answer(SET_CONTROL, one_byte(CONTROL_HARDWARE_FLOW));
      break;
  }
}

Rfc2217Server::Rfc2217Server(std::shared_ptr<serial::PipeWire> wire, std::string address, std::uint16_t port, Log log)
    : wire_(std::move(wire)), address_(std::move(address)), port_(port), log_(std::move(log)) {
  if (!log_) log_ = [](const std::string& line) { std::cerr << line << std::endl; };
}

Rfc2217Server::~Rfc2217Server() {
  stop();
}

// The session is made, listens, serves and ends inside this thread.
class Rfc2217ServerThread : public QThread {
 public:
  struct Listening {
    std::uint16_t port = 0;  // 0 when listening failed
    std::string error;
  };

  Rfc2217ServerThread(std::shared_ptr<serial::PipeWire> wire, std::string address, std::uint16_t port,
                      Rfc2217Server::Log log, Rfc2217Server::Quirks quirks)
      : wire_(std::move(wire)), address_(std::move(address)), port_(port), log_(std::move(log)), quirks_(quirks) {}

  // A promise gives its future only once, so start() calls this once, before the thread runs.
  std::future<Listening> listening() { return listening_.get_future(); }

  void drop_client() {
    std::lock_guard lock(session_mutex_);
    if (session_) QMetaObject::invokeMethod(session_, "drop_client", Qt::QueuedConnection);
  }

 protected:
  void run() override {
    Rfc2217Session session(wire_, log_, quirks_);
    Listening result;
    if (session.listen(address_, port_, result.error)) result.port = session.bound_port();
    {
      // The pointer is published before the result, so a drop_client() made after start() returns
      // finds the session.
      std::lock_guard lock(session_mutex_);
      session_ = &session;
    }
    listening_.set_value(result);
    if (result.port) exec();  // a quit() that came first makes exec() return at once
    // Declared after the session, this lock is released before the session is destroyed; by then
    // session_ is null, so no call is queued to a dead object.
    std::lock_guard lock(session_mutex_);
    session_ = nullptr;
  }

 private:
  std::shared_ptr<serial::PipeWire> wire_;
  std::string address_;
  std::uint16_t port_;
  Rfc2217Server::Log log_;
  Rfc2217Server::Quirks quirks_;
  std::promise<Listening> listening_;
  std::mutex session_mutex_;  // guards session_
  Rfc2217Session* session_ = nullptr;
};

void Rfc2217Server::start() {
  if (thread_) return;
  auto thread = std::make_unique<Rfc2217ServerThread>(wire_, address_, port_, log_, quirks_);
  auto listening = thread->listening();
  thread->start();
  // Blocks until the thread has tried to listen. thread_ is set before the check, so that stop()
  // can join a thread that failed.
  const Rfc2217ServerThread::Listening result = listening.get();
  thread_ = std::move(thread);
  if (!result.port) {
    stop();
    throw serial::SerialError("rfc2217 server cannot listen on " + address_ + ":" + std::to_string(port_) + ": " +
                              result.error);
  }
  // With port 0 this is the port found, say 40123; a later start() asks for that same port, which
  // keeps url() unchanged.
  port_ = result.port;
}

void Rfc2217Server::stop() {
  if (!thread_) return;
  // quit() ends exec(), and the thread must have finished before its QThread is destroyed. The
  // session's log lines are written in that thread, so a log function that called stop() would
  // wait for itself.
  thread_->quit();
  thread_->wait();
  thread_.reset();
}

void Rfc2217Server::drop_client() {
  // thread_ only ever holds the type made in start(), so the cast holds.
  if (thread_) static_cast<Rfc2217ServerThread*>(thread_.get())->drop_client();
}

std::string Rfc2217Server::url() const {
  return "rfc2217://" + address_ + ":" + std::to_string(port_);
}

}  // namespace modsim
