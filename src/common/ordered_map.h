#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace common {

// String-keyed map that keeps insertion order: settings are shown and written
// back in the order their file has them. A hash index beside the order keeps
// a look-up constant, so a file of many thousand sections still reads in
// linear time. Keys must not be changed through an iterator.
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
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const V* find(const std::string& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  bool contains(const std::string& key) const { return find(key) != nullptr; }

  const V& at(const std::string& key) const {
    const V* value = find(key);
    if (!value) throw std::out_of_range("no entry '" + key + "'");
    return *value;
  }

  // Appends a missing key with a default value.
  V& operator[](const std::string& key) {
    const auto [it, added] = index_.emplace(key, items_.size());
    if (!added) return items_[it->second].second;
    try {
      items_.emplace_back(key, V{});
    } catch (...) {
      index_.erase(it);
      throw;
    }
    return items_.back().second;
  }

  // Replaces the value in place, or appends the key.
  void set(const std::string& key, V value) { (*this)[key] = std::move(value); }

  // Linear: the positions after the erased entry move down.
  bool erase(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return false;
    const std::size_t position = it->second;
    index_.erase(it);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < items_.size(); ++i) index_[items_[i].first] = i;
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
  std::vector<value_type> items_;
  std::unordered_map<std::string, std::size_t> index_;  // key to its position in items_
};

// One section of a settings file: lower-case key to resolved value.
using SettingsSection = OrderedMap<std::string>;
// A whole settings file, or the merged configuration: section name to section.
using Settings = OrderedMap<SettingsSection>;

}  // namespace common
