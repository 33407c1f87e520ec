#include "cfx/envelope.h"

#include "results/record_time.h"

namespace cfx {

std::string cfx_time(std::chrono::system_clock::time_point when) {
  return results::iso_time(when);
}

nlohmann::ordered_json envelope(const Message& message, const std::string& source, const std::string& unique_id,
                                const std::string& time_stamp) {
  // The SDK's envelope names the body's type, as Json.NET does for a member
  // declared as object; readers built on the SDK use it to pick the class.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["$type"] = message.name + ", CFX";
  for (const auto& [key, value] : message.body.items()) body[key] = value;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["MessageName"] = message.name;
  json["Version"] = kCfxVersion;
  json["TimeStamp"] = time_stamp;
  json["UniqueID"] = unique_id;
  json["Source"] = source;
  json["Target"] = nullptr;
  json["RequestID"] = nullptr;
  json["MessageBody"] = std::move(body);
  return json;
}

}  // namespace cfx
