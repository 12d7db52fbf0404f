// A map of at most a fixed number of entries, for what the server keeps about callers it has
// not authenticated (failed attempts, request rates), so spraying fresh keys cannot grow it.
// When full, a new key evicts the least recently used entry that limits nothing any more, or
// the least recently used one when every entry still does. It never forgets everything at
// once: clearing would let a sprayer lift every limit in force.
#pragma once
#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace tolva::devserver {

template <class V>
class BoundedMap {
 public:
  explicit BoundedMap(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

  // The entry for `key`, or null; a found entry counts as just used.
  V* find(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // The entry for `key`, made when missing; `idle(value)` tells an entry that limits nothing.
  template <class Idle>
  V& get(const std::string& key, Idle idle) {
    if (V* v = find(key)) return *v;
    if (index_.size() >= capacity_) evict(idle);
    order_.emplace_front(key, V{});
    index_[key] = order_.begin();
    return order_.front().second;
  }

  void erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

  std::size_t size() const { return index_.size(); }

 private:
  template <class Idle>
  void evict(Idle idle) {
    auto victim = std::prev(order_.end());
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      if (idle(it->second)) {
        victim = std::prev(it.base());
        break;
      }
    }
    index_.erase(victim->first);
    order_.erase(victim);
  }

  std::size_t capacity_;
  std::list<std::pair<std::string, V>> order_;  // most recently used first
  std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> index_;
};

}  // namespace tolva::devserver
