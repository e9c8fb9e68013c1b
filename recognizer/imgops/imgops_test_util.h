// Images that the image operations' tests share.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace tavix::detail::imgops_test {

using Bytes = std::vector<uint8_t>;

// w x h bytes of noise, the same for the same seed.
inline Bytes Random(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(static_cast<size_t>(w) * h);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

}  // namespace tavix::detail::imgops_test
