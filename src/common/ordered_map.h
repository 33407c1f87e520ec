#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace common {

// String-keyed map that keeps insertion order: settings are shown and written
// back in the order their file has them. Maps here hold tens of keys, so a
// linear search beats any index.
template <typename V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> items) {
    for (const auto& item : items) set(item.first, item.second);
  }

  V* find(const std::string& key) {
    auto it = locate(key);
    return it == items_.end() ? nullptr : &it->second;
  }
  const V* find(const std::string& key) const {
    auto it = locate(key);
    return it == items_.end() ? nullptr : &it->second;
  }
  bool contains(const std::string& key) const { return find(key) != nullptr; }

  const V& at(const std::string& key) const {
    const V* value = find(key);
    if (!value) throw std::out_of_range("no entry '" + key + "'");
    return *value;
  }

  // Appends a missing key with a default value.
  V& operator[](const std::string& key) {
    if (V* value = find(key)) return *value;
    items_.emplace_back(key, V{});
    return items_.back().second;
  }

  // Replaces the value in place, or appends the key.
  void set(const std::string& key, V value) { (*this)[key] = std::move(value); }

  bool erase(const std::string& key) {
    auto it = locate(key);
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& item : items_) out.push_back(item.first);
    return out;
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  bool operator==(const OrderedMap& other) const { return items_ == other.items_; }
  bool operator!=(const OrderedMap& other) const { return !(*this == other); }

 private:
  iterator locate(const std::string& key) {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& item) { return item.first == key; });
  }
  const_iterator locate(const std::string& key) const {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& item) { return item.first == key; });
  }

  std::vector<value_type> items_;
};

// One section of a settings file: lower-case key to resolved value.
using SettingsSection = OrderedMap<std::string>;
// A whole settings file, or the merged configuration: section name to section.
using Settings = OrderedMap<SettingsSection>;

}  // namespace common
