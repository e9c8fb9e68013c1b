// The detector's activation tensor: one image, pixel-major, the channel count padded to a stride
// `padded_channels` (Cp) chosen by the tensor's producer. Channel c of pixel (y, x) is at
// (y * width + x) * Cp + c; lanes C..Cp-1 hold nothing defined unless the producer wrote them.
#pragma once

#include <cstddef>
#include <vector>

namespace tavix::vesk {

struct LiteTensor {
  LiteTensor() = default;
  // Cp = channels rounded up to a multiple of block; data from the scratch allocator. Throws
  // std::invalid_argument when a size is negative, block is below 1 or H x W x Cp overflows.
  LiteTensor(int channels, int height, int width, int block, bool zero);

  size_t pixels() const { return static_cast<size_t>(height) * static_cast<size_t>(width); }
  float* at(int y, int x) {
    return data.data() + (static_cast<size_t>(y) * width + x) * padded_channels;
  }
  const float* at(int y, int x) const {
    return data.data() + (static_cast<size_t>(y) * width + x) * padded_channels;
  }

  int channels = 0;
  int height = 0;
  int width = 0;
  int padded_channels = 0;
  std::vector<float> data;
};

// C rounded up to a multiple of block.
int RoundUpToBlock(int channels, int block);

}  // namespace tavix::vesk
