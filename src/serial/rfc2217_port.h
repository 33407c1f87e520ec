#pragma once

#include <map>
#include <memory>
#include <optional>

#include "serial/host_lookup.h"
#include "serial/serial_port.h"
#include "serial/telnet_codec.h"

class QTcpSocket;

namespace serial {

inline constexpr std::string_view kRfc2217Scheme = "rfc2217://";

// A network serial port "rfc2217://host:port" (RFC 2217 over Qt Network):
// 8N1 without flow control at the port's rate, DTR, RTS and purges as server
// commands, each waited for until the server acknowledges it with the value
// asked for. Same thread rule as every SerialPort; waits run in slices so a
// foreign close is seen.
class Rfc2217Port : public SerialPort {
 public:
  // `resolve` looks up host names; the default is the system's resolver.
  Rfc2217Port(std::string name, int baudrate, HostLookup::Resolve resolve = {});
  ~Rfc2217Port() override;

  // Host lookup and connection together.
  static constexpr Millis kConnectTimeout{3000};
  static constexpr Millis kAnswerTimeout{3000};
  // How long an open waits for the answer to "no flow control", counted from
  // sending it and overlapping the other settings' answers. Some servers
  // (ser2net in front of a pty) never answer it; a real one a network away
  // does within a round trip.
  static constexpr Millis kFlowControlWait{250};

  // Received bytes the port holds for its owner at most. While they are
  // there it reads nothing more from the socket, whose own buffer is
  // kSocketBuffer, and the server is held back by TCP; a read that takes
  // some lets the reading go on. Only while a command waits for its answer,
  // which comes after them, is the socket read on, and what does not fit is
  // lost, as bytes are when a UART's buffer overflows.
  static constexpr std::size_t kInputLimit = 1u << 20;
  static constexpr std::int64_t kSocketBuffer = 64 * 1024;

  // The most received and unread bytes (in the port and its socket) held at
  // once since the port was opened. Owner thread only.
  std::size_t buffered_input_peak() const { return buffered_peak_; }

 protected:
  void backend_open() override;
  void backend_close() override;
  void backend_receive(Millis wait) override;
  void backend_write(std::string_view bytes) override;
  void backend_flush() override {}  // written means handed to the server
  void backend_set_baudrate(int rate) override;
  void backend_discard_input() override;
  void backend_discard_output() override;
  void backend_set_dtr(bool on) override;
  void backend_set_rts(bool on) override;
  void backend_set_dtr_rts(bool dtr, bool rts) override;

 private:
  struct Answer {
    std::string value;
    std::size_t input_mark = 0;  // input_ size when it came
  };
  // A COM-PORT-OPTION command and what it is called in messages.
  struct Request {
    std::uint8_t code;
    std::string value;
    std::string what;
  };
  // Answers are told apart by code and, for SET-CONTROL, by the setting
  // they are about (flow control, DTR, RTS...).
  using AnswerKey = std::pair<std::uint8_t, int>;
  static AnswerKey answer_key(std::uint8_t answer_code, std::string_view value);
  static Request dtr_request(bool on);
  static Request rts_request(bool on);

  void connect_socket(const std::string& host, std::uint16_t port);
  void send(const std::string& bytes);
  // Reads what the server sent, waiting up to `wait`; throws when the
  // connection is gone. Reads nothing while the input is full unless an
  // answer is awaited.
  void pump(Millis wait, bool awaiting_answer = false);
  // Forgets an earlier answer to the same setting; the command's bytes.
  std::string request_bytes(const Request& request);
  // The same, sent.
  void send_request(const Request& request);
  // The answer, or nothing once the deadline has passed.
  std::optional<Answer> await_answer(const Request& request, std::chrono::steady_clock::time_point deadline);
  // Sends a command and waits for its answer, which must carry the same
  // value.
  Answer command(const Request& request);
  Answer checked(const Request& request, const std::optional<Answer>& answer) const;
  // The answer to "no flow control" sent at `sent`, if it came in time.
  void check_flow_control(const Request& request, std::chrono::steady_clock::time_point sent);
  void on_command(std::uint8_t verb, std::uint8_t option);
  void on_subnegotiation(std::string_view payload);

  std::unique_ptr<QTcpSocket> socket_;
  telnet::Decoder decoder_;
  std::map<AnswerKey, Answer> answers_;
  HostLookup::Resolve resolve_;
  enum class ComPort { asked, agreed, refused } com_port_ = ComPort::asked;
  std::size_t buffered_peak_ = 0;
};

}  // namespace serial
