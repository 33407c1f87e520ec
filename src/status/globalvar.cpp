/*
 * Keeps one process-wide map of named JSON values behind a single mutex. The public functions take
 * the lock themselves, and the plural forms hold it for the whole batch. Readers get copies, which
 * later writes do not touch.
 */
#include "status/globalvar.h"

#include <map>
#include <mutex>

namespace status::globalvar {

namespace {

std::mutex gv_mutex;  // guards store
std::map<std::string, StoreValue> store;

// Call with gv_mutex held; it is not recursive, so get_value cannot be used here. Looking up with
// find keeps a missing key from being inserted.
StoreValue value_of(const std::string& key) {
  const auto found = store.find(key);
  if (found == store.end()) return "null";
  return found->second;
}

}  // namespace

// Resets only these keys, for slots 1 to 4; other keys keep their values.
void _init() {
  std::lock_guard<std::mutex> lock(gv_mutex);
  for (int n = 1; n <= 4; ++n) {
    const std::string slot = std::to_string(n);
    store["ctl_dut" + slot] = 0;
    store["ctl_by" + slot] = "";
    store["sn_dut" + slot] = "";
    store["kav_mac" + slot] = "";
  }
}

void clear() {
  std::lock_guard<std::mutex> lock(gv_mutex);
  store.clear();
}

void set_value(const std::string& key, StoreValue value) {
  std::lock_guard<std::mutex> lock(gv_mutex);
  store[key] = std::move(value);
}

StoreValue get_value(const std::string& key) {
  std::lock_guard<std::mutex> lock(gv_mutex);
  return value_of(key);
}

void set_values(const std::vector<std::pair<std::string, StoreValue>>& values) {
  std::lock_guard<std::mutex> lock(gv_mutex);
  for (const auto& [key, value] : values) store[key] = value;
}

std::vector<StoreValue> get_values(const std::vector<std::string>& keys) {
  std::vector<StoreValue> values;
  values.reserve(keys.size());
  std::lock_guard<std::mutex> lock(gv_mutex);
  for (const std::string& key : keys) values.push_back(value_of(key));
  return values;
}

}  // namespace status::globalvar
