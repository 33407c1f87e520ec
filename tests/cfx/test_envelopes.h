#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace cfxtest {

// A CFX envelope as the station writes one, with a body of about
// `body_bytes` bytes and a UniqueID made of `handle` and `n`.
inline std::string test_envelope(const std::string& handle, const std::string& name, int n,
                                 std::size_t body_bytes = 64) {
  nlohmann::ordered_json envelope;
  envelope["MessageName"] = name;
  envelope["Version"] = "2.1";
  envelope["TimeStamp"] = "2026-12-20T01:02:03.456+00:00";
  envelope["UniqueID"] = handle + "-" + std::to_string(n);
  envelope["Source"] = handle;
  envelope["Target"] = nullptr;
  envelope["RequestID"] = nullptr;
  envelope["MessageBody"] = {{"Filler", std::string(body_bytes, 'x')}, {"Number", n}};
  return envelope.dump();
}

inline std::string unique_id_of(const nlohmann::json& consumed) {
  return consumed.at("body").at("UniqueID").get<std::string>();
}

}  // namespace cfxtest
