#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "cfx/messages.h"

namespace cfx {

// A CFX.Structures.Fault as the SDK writes it, members it has no value for
// as its defaults (null, "Unknown", {}).
nlohmann::ordered_json fault_structure(const StationFault& fault);

// A CFX.Structures.UnitPosition for a slot, the geometry a test station does
// not have at the SDK's defaults; `status` "Pass" or "Fail".
nlohmann::ordered_json unit_position(const std::string& identifier, int slot, const char* status);

// A duration in .NET's TimeSpan form, as the SDK writes one:
// "[d.]hh:mm:ss[.fffffff]", rounded to milliseconds, never negative.
std::string time_span(double seconds);

}  // namespace cfx
