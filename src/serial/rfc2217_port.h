#pragma once

#include <map>
#include <memory>

#include "serial/serial_port.h"
#include "serial/telnet_codec.h"

class QTcpSocket;

namespace serial {

inline constexpr std::string_view kRfc2217Scheme = "rfc2217://";

// A network serial port "rfc2217://host:port" (RFC 2217 over Qt Network):
// 8N1 at the port's rate, DTR, RTS and purges as server commands, each waited
// for until the server acknowledges it with the value asked for. Same thread
// rule as every SerialPort; waits run in slices so a foreign close is seen.
class Rfc2217Port : public SerialPort {
 public:
  Rfc2217Port(std::string name, int baudrate);
  ~Rfc2217Port() override;

  static constexpr Millis kConnectTimeout{3000};
  static constexpr Millis kAnswerTimeout{3000};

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

 private:
  struct Answer {
    std::string value;
    std::size_t input_mark = 0;  // input_ size when it came
  };

  void connect_socket(const std::string& host, std::uint16_t port);
  void send(const std::string& bytes);
  // Reads what the server sent, waiting up to `wait`; throws when the
  // connection is gone.
  void pump(Millis wait);
  // Sends a COM-PORT-OPTION command and waits for its answer, which must
  // carry the same value.
  Answer command(std::uint8_t code, const std::string& value, const std::string& what);
  void on_command(std::uint8_t verb, std::uint8_t option);
  void on_subnegotiation(std::string_view payload);

  std::unique_ptr<QTcpSocket> socket_;
  telnet::Decoder decoder_;
  std::map<std::uint8_t, Answer> answers_;  // by server code
  enum class ComPort { asked, agreed, refused } com_port_ = ComPort::asked;
};

}  // namespace serial
