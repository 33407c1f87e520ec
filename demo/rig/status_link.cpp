/*
 * Speaks JSON over one TCP connection to the status service. Each command builds a request and
 * passes it to ask, which sends it and blocks until a whole response is there or the time is up.
 * Failures to connect, send or get an answer surface as std::runtime_error.
 */
#include "rig/status_link.h"

#include <stdexcept>

namespace demo {

namespace {

// Splits a comma-joined text and keeps empty fields, so that positions still match slots: "A,,C,"
// gives "A", "", "C" and "". Any count but four throws, which lets slots() index up to 3
// unchecked.
std::vector<std::string> joined_fields(const nlohmann::json& response, const char* key) {
  std::vector<std::string> fields;
  std::string text = response.at(key).get<std::string>();
  for (std::size_t at = 0;; ) {
    const std::size_t comma = text.find(',', at);
    fields.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (fields.size() != 4) throw std::runtime_error(std::string("status service: ") + key + " is not four fields: " + text);
  return fields;
}

}  // namespace

StatusLink::StatusLink(std::uint16_t port, std::chrono::milliseconds limit) : limit_(limit) {
  socket_.connectToHost("127.0.0.1", port);
  if (!socket_.waitForConnected(static_cast<int>(limit_.count())))
    throw std::runtime_error("status service on port " + std::to_string(port) +
                             ": " + socket_.errorString().toStdString());
}

nlohmann::json StatusLink::ask(const nlohmann::json& request) {
  const std::string bytes = request.dump();
  socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (!socket_.waitForBytesWritten(static_cast<int>(limit_.count())))
    throw std::runtime_error("status service: cannot send: " + socket_.errorString().toStdString());
  // a response has no end mark: it is whole once it parses
  std::string response;
  // The response gets a time limit of its own, counted from after the send.
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Bytes already buffered are read without waiting, since no new signal need come for them. The
    // wait is at least 1 ms because Qt takes -1 as no time limit at all.
    if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(static_cast<int>(std::max<long long>(1, left.count()))))
      break;
    response += socket_.readAll().toStdString();
    // With exceptions off, an incomplete text comes back as discarded, and the loop reads on. An
    // object cannot parse before its closing brace.
    nlohmann::json parsed = nlohmann::json::parse(response, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  throw std::runtime_error("status service: no answer to " + bytes +
                           (response.empty() ? "" : " (only \"" + response + "\")"));
}

std::array<SlotState, 4> StatusLink::slots() {
  const nlohmann::json response = ask({{"cmd", "status_req"}, {"dut", "all"}});
  const auto status = joined_fields(response, "status");
  const auto mac = joined_fields(response, "kav_mac");
  const auto sn = joined_fields(response, "sn");
  std::array<SlotState, 4> slots;
  // Element i is slot i + 1 in the numbering that start takes.
  for (std::size_t i = 0; i < 4; ++i) slots[i] = {status[i], mac[i], sn[i]};
  return slots;
}

void StatusLink::start_all() {
  // The response is read though its content is not used; left in the socket, it would be taken for
  // the answer to the next request.
  ask({{"cmd", "start_ctl"}, {"dut", "all"}});
}

void StatusLink::start(int slot, const std::string& sn) {
  nlohmann::json request = {{"cmd", "start_ctl"}, {"dut", slot}};
  if (!sn.empty()) request["sn"] = sn;
  ask(request);
}

void StatusLink::set_sn(int slot, const std::string& sn) {
  ask({{"cmd", "sn"}, {"dut", slot}, {"sn_val", sn}});
}

}  // namespace demo
