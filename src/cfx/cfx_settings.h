#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cfx/broker_url.h"
#include "common/ordered_map.h"

namespace cfx {

// The environment variable that holds the broker's password when no
// cfx_password_file names one.
inline constexpr char kPasswordVariable[] = "KAV_CFX_PASSWORD";

// The MES check-in before a module's RAM load (mes_check = 1).
struct MesCheckSettings {
  std::string address;  // where the ValidateUnitsRequest goes, as written
  int timeout_s = 5;
  bool test_on_timeout = false;  // mes_on_timeout = test: a silent MES holds nothing
};

// The station's CFX endpoint as common_conf sets it up.
struct CfxSettings {
  BrokerUrl broker;
  std::string address = "/exchange/amq.topic";
  std::string handle;  // default "kav.station.<host name>"
  int heartbeat_s = 60;
  std::string password;  // never shown or logged
  std::uintmax_t outbox_max_bytes = std::uintmax_t{1024} << 20;
  std::optional<MesCheckSettings> mes;  // none: no check-in
};

// A cfx_ setting that is malformed; what() is one line naming it.
class CfxSettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the cfx_ and mes_ settings of common_conf; nothing when cfx_broker
// is absent or empty (the endpoint is off), which mes_check = 1 refuses. A password file counts from `workdir`
// when relative. Throws CfxSettingError.
std::optional<CfxSettings> read_cfx_settings(const common::Settings& dut_config, const std::string& host_name,
                                             const std::filesystem::path& workdir,
                                             const std::function<const char*(const char*)>& getenv = ::getenv);

}  // namespace cfx
