// The values of the GPU-only executor and of its recorded replays: device values by name, a page
// already on the device, and a recorded command graph with its buffers. Without a device layer
// none of them ever holds a valid buffer; they exist so that the executor's callers keep one
// shape whether or not a device is attached.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail {

// A value on the device: its dims and its buffer.
struct GpuTensorDesc {
  std::vector<int64_t> shape;
  GpuBufferRef buffer;
  int32_t layout = 0;  // as GpuOperand::layout: a transposed view when not 0
};
using GpuValueMap = std::unordered_map<std::string, GpuTensorDesc>;

// A page on the device as interleaved RGB bytes, the crop of it that becomes the network input
// and the network size [1, 3, dst_height, dst_width].
struct RgbInputSource {
  GpuBufferRef page;
  int32_t src_width = 0, src_height = 0;
  int32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
  int32_t dst_width = 0, dst_height = 0;
};

// A recorded command graph kept for a repeated input geometry: its key and last use, its input
// and output buffers, the output's name and dims, the terminal CTC results when it has them and
// the RGB page it was recorded from (invalid when none).
struct GpuReplayGraph {
  uint64_t key = 0;
  uint64_t last_use = 0;
  GpuBufferRef input, output;
  std::vector<int64_t> output_shape;
  std::string output_name;
  GpuBufferRef ctc_index, ctc_prob;
  int32_t batch = 0, steps = 0, classes = 0;
  GpuBufferRef rgb;
  int32_t src_width = 0, src_height = 0;
};

// The device context of one model: the generation its constants belong to.
struct GpuDeviceContext {
  uint64_t generation = 0;
};

// The valid input width of every item of the batch this thread is replaying (null outside a
// batch replay), and the item widths of the graph output its last batch-mode run left.
const std::vector<int32_t>*& CurrentBatchWidths();
std::vector<int32_t>& LastOutputWidths();

}  // namespace tavix::detail
