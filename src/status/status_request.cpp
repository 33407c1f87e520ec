#include "status/status_request.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/console_print.h"
#include "common/json_depth.h"
#include "common/text_util.h"
#include "status/console_text.h"
#include "status/globalvar.h"
#include "status/json_text.h"

namespace status {

namespace {

using Json = nlohmann::ordered_json;
namespace gv = globalvar;

// makes a whole status_req or start_ctl atomic against the others
std::mutex net_mutex;

// A request the service cannot carry out; the connection ends.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text read as a whole number the lenient way: blanks around it and a
// sign allowed, nothing else.
std::optional<long long> whole_of_text(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t at = begin;
  if (at < end && (text[at] == '+' || text[at] == '-')) ++at;
  if (at == end) return std::nullopt;
  for (std::size_t i = at; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  try {
    return std::stoll(text.substr(begin, end - begin));
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

// The slot number a `dut` value names: a whole number as a number or a
// text; a fraction is cut toward zero.
long long slot_of(const Json& dut) {
  switch (dut.type()) {
    case Json::value_t::number_integer:
      return dut.get<long long>();
    case Json::value_t::number_unsigned:
      if (dut.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) break;
      return static_cast<long long>(dut.get<unsigned long long>());
    case Json::value_t::number_float: {
      const double value = dut.get<double>();
      if (!std::isfinite(value) || std::fabs(value) > 9e18) break;
      return static_cast<long long>(std::trunc(value));
    }
    case Json::value_t::boolean:
      return dut.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      if (const auto number = whole_of_text(dut.get<std::string>())) return *number;
      break;
    default:
      break;
  }
  throw BadRequest("dut " + json_text(dut) + " is no slot number");
}

const Json& field(const Json& request, const char* name) {
  const auto found = request.find(name);
  if (found == request.end()) throw BadRequest(std::string("no field ") + name);
  return *found;
}

bool is_all(const Json& dut) {
  return dut.is_string() && dut.get<std::string>() == "all";
}

// Only the station's four slots keep what a client leaves for them: a key
// per slot number a client can name would grow the store without bound.
bool is_station_slot(long long slot) {
  return slot >= 1 && slot <= 4;
}

// The four slots' values of a key family joined by ","; every one must be text.
std::string joined(const std::vector<Json>& values, std::size_t first, const char* key) {
  std::string out;
  for (std::size_t n = 0; n < 4; ++n) {
    const Json& value = values[first + n];
    if (!value.is_string()) throw BadRequest(std::string(key) + std::to_string(n + 1) + " is no text");
    if (n > 0) out += ',';
    out += value.get<std::string>();
  }
  return out;
}

Json status_req(const Json& request) {
  std::lock_guard<std::mutex> lock(net_mutex);
  const Json& dut = field(request, "dut");
  Json response = Json::object();
  // a slot's state word and MAC are read at one instant, as the window
  // published them together
  if (is_all(dut)) {
    std::vector<std::string> keys;
    for (const char* key : {"dut", "kav_mac", "sn_dut"}) {
      for (int n = 1; n <= 4; ++n) keys.push_back(key + std::to_string(n));
    }
    const std::vector<Json> values = gv::get_values(keys);
    response["status"] = joined(values, 0, "dut");
    response["kav_mac"] = joined(values, 4, "kav_mac");
    response["sn"] = joined(values, 8, "sn_dut");
  } else {
    const std::string slot = std::to_string(slot_of(dut));
    std::vector<Json> values = gv::get_values({"dut" + slot, "sn_dut" + slot, "kav_mac" + slot});
    response["status"] = std::move(values[0]);
    response["sn"] = std::move(values[1]);
    response["kav_mac"] = std::move(values[2]);
  }
  response["cmd"] = "status_rsp";
  response["dut"] = dut;
  return response;
}

Json start_ctl(const Json& request, const std::string& peer) {
  std::lock_guard<std::mutex> lock(net_mutex);
  const Json& dut = field(request, "dut");
  const auto sn = request.find("sn");
  if (is_all(dut)) {
    if (sn != request.end()) throw BadRequest("a serial number for all slots");
    for (int n = 1; n <= 4; ++n) {
      gv::set_values({{"ctl_by" + std::to_string(n), peer}, {"ctl_dut" + std::to_string(n), 1}});
    }
  } else if (const long long n = slot_of(dut); is_station_slot(n)) {
    const std::string slot = std::to_string(n);
    // the serial number first: the slot's next status answer carries it
    if (sn != request.end()) gv::set_value("sn_dut" + slot, *sn);
    gv::set_values({{"ctl_by" + slot, peer}, {"ctl_dut" + slot, 1}});
  }
  Json response = Json::object();
  response["cmd"] = "start_ctl";
  response["dut"] = dut;
  return response;
}

void store_serial_number(const Json& request) {
  const long long slot = slot_of(field(request, "dut"));
  const Json& sn = field(request, "sn_val");
  if (is_station_slot(slot)) gv::set_value("sn_dut" + std::to_string(slot), sn);
}

// "SN1:A001;SN2:A002": each piece gives a slot and its serial number; a
// piece that cannot be read is skipped.
void tarnix_sn(const Json& request) {
  const Json& list = field(request, "sn_val");
  if (!list.is_string()) throw BadRequest("sn_val is no text");
  for (const std::string& piece : common::split(list.get<std::string>(), ";")) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string::npos) continue;
    const auto slot = whole_of_text(common::replace_all(common::to_upper(piece.substr(0, colon)), "SN", ""));
    if (!slot || !is_station_slot(*slot)) continue;
    const std::string rest = piece.substr(colon + 1);
    gv::set_value("sn_dut" + std::to_string(*slot), common::to_upper(rest.substr(0, rest.find(':'))));
  }
}

Json dispatch(const Json& request, const std::string& peer) {
  if (!request.is_object()) throw BadRequest("the request is no object");
  const Json& cmd = field(request, "cmd");
  const std::string word = cmd.is_string() ? cmd.get<std::string>() : std::string();
  Json response = Json::object();
  if (word == "status_req") return status_req(request);
  if (word == "start_ctl") return start_ctl(request, peer);
  if (word == "sn") {
    store_serial_number(request);
    response["result"] = "success";
  } else if (word == "qr_code") {
    store_serial_number(request);
  } else if (word == "tarnix_sn") {
    tarnix_sn(request);
    response["result"] = "success";
  }
  return response;
}

}  // namespace

std::optional<std::string> answer_request(std::string_view received, const std::string& peer) {
  const std::string text = drop_invalid_utf8(received);
  if (common::json_too_deep_line(text) != 0) {
    common::try_print("status service: request refused: nested deeper than " + std::to_string(common::kMaxJsonDepth) +
                      " levels: " + console_text(text));
    return std::nullopt;
  }
  const Json request = Json::parse(text, nullptr, false);
  if (request.is_discarded()) {
    common::try_print("the req are not a json string " + console_text(text));
    return std::nullopt;
  }
  try {
    return json_text(dispatch(request, peer));
  } catch (const std::exception& error) {
    common::try_print("status service: request refused: " + console_text(error.what()));
    return std::nullopt;
  }
}

}  // namespace status
