#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace status {

// A value of the status store: an integer, a text, or whatever JSON value a
// client handed over as a serial number.
using StoreValue = nlohmann::ordered_json;

// The process-wide status store: slot states, MACs, serial numbers and
// start requests, read and written one key at a time by the window, the
// slot threads and the status service.
namespace globalvar {

// The start values: no start requests, no serial numbers, no MACs.
void _init();
// Forgets every key, as a fresh process has it (tests run many stations in
// one process).
void clear();
void set_value(const std::string& key, StoreValue value);
// The stored value; the text "null" for a key that was never set.
StoreValue get_value(const std::string& key);
// Several keys at once, seen by every reader as one change: a slot's state
// word and MAC must never be read half old, half new.
void set_values(const std::vector<std::pair<std::string, StoreValue>>& values);
// Several keys read at one instant, each as get_value gives it.
std::vector<StoreValue> get_values(const std::vector<std::string>& keys);

}  // namespace globalvar

}  // namespace status
