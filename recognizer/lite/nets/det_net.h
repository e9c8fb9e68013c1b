// The lite engine's text detector. The constructor keeps the model's node list, which Run
// interprets node by node, and settles everything that depends on the weights alone: the two
// kernel tables, the worker pool, how often each name is consumed, which HardSwish nodes fold
// into the convolution before them, and each convolution's checked shape and repacked weights.
// After construction the net changes only inside Run, under its mutex: the scratch free list.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "recognizer/lite/engine/lite_onnx.h"
#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/lite/runtime/lite_scratch.h"
#include "recognizer/lite/runtime/lite_worker_pool.h"

namespace tavix::vesk {

struct ConvPlan {
  int out_channels = 0;  // O
  int in_channels = 0;   // I, per group
  int kernel = 0;        // K
  int stride = 1;
  int pad = 0;
  int group = 1;
  int fused_hardswish = 0;            // the activation code the kernels take
  std::vector<float> weights;         // packed (pointwise) or tap-major at ru(O, B)
  std::vector<float> weights_narrow;  // pointwise with 2 O <= B, packed for the narrow table
  std::vector<float> weights_tiny;    // pointwise with O <= 4: I x 4
  std::vector<float> bias_tiny;       // 4
  std::vector<float> weights_half;    // spatial: tap-major at ru(O, B / 2)
  std::vector<float> bias;            // ru(O, B)

  bool pointwise() const { return group == 1 && kernel == 1 && stride == 1 && pad == 0; }
};

class DetNet {
 public:
  DetNet(const std::string& path, int threads);
  // The same from a model already read (tests build their graphs in memory).
  DetNet(LiteModel model, int threads);
  DetNet(const DetNet&) = delete;
  DetNet& operator=(const DetNet&) = delete;

  // image: height x width floats. out: out_channels planes of out_height x out_width.
  void Run(const float* image, int height, int width, std::vector<float>& out, int& out_channels,
           int& out_height, int& out_width) const;

  const KernelTable* kernel_table() const { return kernel_table_; }
  const KernelTable* narrow_table() const { return narrow_table_; }
  const std::unordered_map<int, ConvPlan>& conv_plans() const { return conv_plans_; }
  const std::vector<char>& skip() const { return skip_; }

 private:
  class Pass;
  void Build();

  const KernelTable* kernel_table_ = nullptr;
  const KernelTable* narrow_table_ = nullptr;
  std::unique_ptr<LiteWorkerPool> pool_;
  LiteModel model_;
  std::unordered_map<int, ConvPlan> conv_plans_;
  std::vector<char> skip_;
  std::unordered_map<std::string, int> use_counts_;
  // Per-input packed weight slices of a Concat folded into the next 1x1 Conv, by the Concat's
  // index; filled by the first run that needs them, under mutex_.
  mutable std::unordered_map<int, std::vector<std::vector<float>>> concat_weights_;
  mutable std::mutex mutex_;
  mutable LiteFreeList free_list_;
};

}  // namespace tavix::vesk
