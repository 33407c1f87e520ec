#include "status/globalvar.h"

#include <map>
#include <mutex>

namespace status::globalvar {

namespace {

std::mutex gv_mutex;  // guards store
std::map<std::string, StoreValue> store;

}  // namespace

void _init() {
  std::lock_guard<std::mutex> lock(gv_mutex);
  store.clear();
}

void set_value(const std::string& key, StoreValue value) {
  std::lock_guard<std::mutex> lock(gv_mutex);
  store[key] = std::move(value);
}

StoreValue get_value(const std::string& key) {
  std::lock_guard<std::mutex> lock(gv_mutex);
  const auto found = store.find(key);
  if (found == store.end()) return std::string("null");
  return found->second;
}

}  // namespace status::globalvar
