#pragma once

#include <QTcpSocket>

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace demo {

// What the status service says of one slot.
struct SlotState {
  std::string status;  // "IDLE", "TEST", "PASS", "FAIL"
  std::string mac;     // twelve hexadecimal digits, or empty
  std::string sn;
};

// A line controller's connection to the station's status service on
// loopback: one request, then its one response, blocking with a time limit.
class StatusLink {
 public:
  explicit StatusLink(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

  // The four slots, from {"cmd": "status_req", "dut": "all"}.
  std::array<SlotState, 4> slots();
  // {"cmd": "start_ctl", "dut": "all"}, or one slot, with a serial number
  // when one is given.
  void start_all();
  void start(int slot, const std::string& sn = {});
  void set_sn(int slot, const std::string& sn);

  // One request as it is; the response object. Throws std::runtime_error
  // when the service ends the connection or does not answer in time.
  nlohmann::json ask(const nlohmann::json& request);

 private:
  QTcpSocket socket_;
  std::chrono::milliseconds limit_;
};

}  // namespace demo
