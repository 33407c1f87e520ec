#pragma once

#include <string>
#include <variant>

namespace status {

// A value of the status store: an integer or a text.
using StoreValue = std::variant<long long, std::string>;

// The process-wide status store: slot states, MACs, serial numbers and
// start requests under one lock, read and written one key at a time by the
// window, the slot threads and the status service.
namespace globalvar {

// Empties the store.
void _init();
void set_value(const std::string& key, StoreValue value);
// The stored value; the text "null" for a key that was never set.
StoreValue get_value(const std::string& key);

}  // namespace globalvar

}  // namespace status
