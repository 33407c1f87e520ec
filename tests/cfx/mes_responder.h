#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace cfxtest {

// A line's MES as far as the check-in needs one: takes ValidateUnitsRequests
// from its queue on a real broker (C++ Proton, a connection of its own) and
// answers each on its reply-to address by a rule per unit.
class MesResponder {
 public:
  struct Rule {
    enum class Kind { pass, fail, silent };
    Kind kind = Kind::pass;
    int failure_code = 0;
    std::string message = "OK";
  };
  // A request as it came: its envelope and the AMQP message's fields.
  struct Request {
    nlohmann::json envelope;
    std::string reply_to;
    std::string subject;
    bool durable = true;
  };

  // Listens on `address` ("/queue/NAME" declares the queue) of the broker
  // at `url`; units without a rule pass.
  MesResponder(const std::string& url, const std::string& address);
  ~MesResponder();
  MesResponder(const MesResponder&) = delete;
  MesResponder& operator=(const MesResponder&) = delete;

  // Whether its queue is there to take requests.
  bool wait_ready(std::chrono::milliseconds timeout);
  void rule(const std::string& unit, Rule rule);
  // The requests so far, once there are `count`, or what there is at the timeout.
  std::vector<Request> wait_for(std::size_t count, std::chrono::milliseconds timeout);
  // Answers `request` now by `rule`, whatever its unit's rule said (a late answer).
  void answer(const Request& request, const Rule& rule);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The ValidateUnitsResponse envelope the MES answers `request` with.
nlohmann::json response_envelope(const nlohmann::json& request, const MesResponder::Rule& rule);

}  // namespace cfxtest
