/*
 * Turns the common_conf settings into one CfxSettings, or into nothing when no broker is set.
 * Every common_conf value comes through a single lookup that treats an empty text as an absent
 * one; it is then checked, and a malformed one ends the read with a CfxSettingError. The mes_
 * settings and the broker URL are read before the rest, since the choice of password depends on
 * whether the URL has a user. No state is kept between calls.
 */
#include "cfx/cfx_settings.h"

#include <cstdlib>
#include <stdexcept>

#include "common/config_file_handle.h"
#include "common/errors.h"
#include "common/input_file.h"
#include "common/numbers.h"

namespace cfx {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxPasswordFile = 4096;

// Null stands for absent and empty alike, so a key with nothing after it keeps its default.
const std::string* setting(const common::Settings& dut_config, const char* key) {
  const std::string* value = common::find_setting(dut_config, "common_conf", key);
  return value && !value->empty() ? value : nullptr;
}

// Never returns, so callers use the checked value right after it. The value is put into the
// message as given: one that may hold a secret has to be masked by the caller.
[[noreturn]] void refuse(const char* key, const std::string& value, const std::string& why) {
  throw CfxSettingError(std::string("common_conf ") + key + " = " + value + ": " + why);
}

// Both bounds are allowed values, and the fallback is returned unchecked. For mes_timeout_s (5, 1
// to 120) a missing key gives 5, while "0" and "121" are refused. The bounds also keep the
// callers' casts to int lossless.
long long whole_in(const common::Settings& dut_config, const char* key, long long fallback, long long low,
                   long long high) {
  const std::string* text = setting(dut_config, key);
  if (!text) return fallback;
  const std::optional<long long> value = common::parse_whole(*text);
  if (!value || *value < low || *value > high)
    refuse(key, *text, "not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return *value;
}

// The URL as it may be shown: a password written into it by mistake is not.
std::string shown_url(const std::string& url) {
  const std::size_t scheme = url.find("://");
  // The last @ is taken, so a password that has an @ in it is masked to its end.
  const std::size_t at = url.rfind('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return url;
  const std::size_t colon = url.find(':', scheme + 3);
  // A colon behind the @ belongs to the port: there is a user but no password to mask.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "****" + url.substr(at);
}

bool has_space(const std::string& text) {
  return text.find_first_of(" \t\r\n") != std::string::npos;
}

// The file's first line: the password and nothing else.
std::string password_from_file(const fs::path& file) {
  common::InputFile input(file.string());
  std::string text = input.read_all(kMaxPasswordFile);
  // Cutting at either character keeps the CR of a Windows line ending out of the password. Spaces
  // stay part of it.
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// mes_check = 1: the mes_ settings, which are looked at only then.
std::optional<MesCheckSettings> read_mes_settings(const common::Settings& dut_config) {
  const std::string* check = setting(dut_config, "mes_check");
  if (!check || *check == "0") return std::nullopt;
  if (*check != "1") refuse("mes_check", *check, "not 0 or 1");
  MesCheckSettings mes;
  const std::string* address = setting(dut_config, "mes_address");
  if (!address)
    throw CfxSettingError(
        "common_conf mes_address is missing: mes_check = 1 needs the address the MES takes requests at");
  if (has_space(*address)) refuse("mes_address", *address, "an address has no spaces");
  mes.address = *address;
  mes.timeout_s = static_cast<int>(whole_in(dut_config, "mes_timeout_s", 5, 1, 120));
  if (const std::string* on_timeout = setting(dut_config, "mes_on_timeout")) {
    if (*on_timeout != "fail" && *on_timeout != "test") refuse("mes_on_timeout", *on_timeout, "not fail or test");
    mes.test_on_timeout = *on_timeout == "test";
  }
  return mes;
}

}  // namespace

std::optional<CfxSettings> read_cfx_settings(const common::Settings& dut_config, const std::string& host_name,
                                             const fs::path& workdir,
                                             const std::function<const char*(const char*)>& getenv) {
  const std::string* broker = setting(dut_config, "cfx_broker");
  if (!broker) {
    const std::string* check = setting(dut_config, "mes_check");
    if (check && *check == "1")
      refuse("mes_check", *check, "the check-in goes through the CFX broker, and cfx_broker names none");
    read_mes_settings(dut_config);  // a malformed mes_check still stops
    return std::nullopt;
  }
  // Read before the URL is parsed, so with both malformed the mes_ setting is the one reported.
  std::optional<MesCheckSettings> mes = read_mes_settings(dut_config);
  CfxSettings settings;
  settings.mes = std::move(mes);
  try {
    settings.broker = parse_broker_url(*broker);
  } catch (const std::invalid_argument& error) {
    refuse("cfx_broker", shown_url(*broker), error.what());
  }
  if (const std::string* address = setting(dut_config, "cfx_address")) {
    if (has_space(*address)) refuse("cfx_address", *address, "an address has no spaces");
    settings.address = *address;
  }
  settings.handle = "kav.station." + host_name;
  if (const std::string* handle = setting(dut_config, "cfx_handle")) {
    if (has_space(*handle)) refuse("cfx_handle", *handle, "a CFX handle has no spaces");
    settings.handle = *handle;
  }
  settings.heartbeat_s = static_cast<int>(whole_in(dut_config, "cfx_heartbeat_s", 60, 1, 300));
  // Megabytes to bytes: the default 1024 gives 1073741824, and the upper bound of 1 << 20 gives
  // 2^40, which needs the 64-bit type.
  settings.outbox_max_bytes = static_cast<std::uintmax_t>(whole_in(dut_config, "cfx_outbox_mb", 1024, 1, 1 << 20))
                              << 20;
  // A named file rules out the environment variable, even when its first line is empty.
  if (const std::string* file = setting(dut_config, "cfx_password_file")) {
    fs::path path(*file);
    if (path.is_relative()) path = workdir / path;
    try {
      settings.password = password_from_file(path);
    } catch (const common::FileError& error) {
      refuse("cfx_password_file", *file, error.what());
    }
    if (settings.broker.user.empty())
      refuse("cfx_password_file", *file, "a password file but no user in cfx_broker (amqp://user@host:port)");
  } else if (const char* password = getenv(kPasswordVariable); password && !settings.broker.user.empty()) {
    // without a user the login is anonymous, whatever the environment holds
    settings.password = password;
  }
  return settings;
}

}  // namespace cfx
