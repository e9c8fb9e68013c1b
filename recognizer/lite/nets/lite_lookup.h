// Lookups whose failure texts callers of the engine have always seen: a missing key is
// std::out_of_range("invalid unordered_map<K, T> key"), whatever this standard library words.
#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace tavix::vesk {

template <typename Map>
const typename Map::mapped_type& LiteAt(const Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
  return it->second;
}

}  // namespace tavix::vesk
