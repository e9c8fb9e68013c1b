/*
 * Sizes an activation tensor and takes its storage from the scratch allocator, after checking that
 * the padded size can be represented.
 */
#include "recognizer/lite/runtime/lite_tensor.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "recognizer/lite/runtime/lite_scratch.h"

namespace tavix::vesk {

int RoundUpToBlock(int channels, int block) {
  // For 17 channels in blocks of 16 this is 33 - 32 % 16 - 1 = 32.
  return channels + block - (channels + block - 1) % block - 1;
}

LiteTensor::LiteTensor(int c, int h, int w, int block, bool zero)
    : channels(c), height(h), width(w) {
  // The sum is tested in 64 bits first because RoundUpToBlock adds the two as int.
  if (c < 0 || h < 0 || w < 0 || block < 1 ||
      static_cast<int64_t>(c) + block > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("vesk tensor: bad size");
  }
  padded_channels = RoundUpToBlock(c, block);
  size_t count = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(h), static_cast<size_t>(w), &count) ||
      __builtin_mul_overflow(count, static_cast<size_t>(padded_channels), &count) ||
      count > std::numeric_limits<size_t>::max() / sizeof(float) / 2) {
    throw std::invalid_argument("vesk tensor: bad size");
  }
  data = LiteScratchAllocator::Acquire(static_cast<size_t>(count), zero);
}

}  // namespace tavix::vesk
