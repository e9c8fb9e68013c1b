// The line recogniser: a fixed family matched by the order of its Conv nodes. A stem whose
// kernel covers the line height cuts the line into one patch per time step (its
// BatchNormalization folded in), residual blocks of five convolutions (9-tap depthwise along
// time, 1x1 expansion with HardSwish, squeeze-and-excitation, 1x1 projection added back) and a
// 1x1 head to the classes. A run spreads whole lines over threads it starts itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recognizer/lite/engine/lite_onnx.h"
#include "recognizer/lite/kernels/int8.h"
#include "recognizer/lite/kernels/kernel_table.h"

namespace tavix::vesk {

struct RecBlock {
  std::vector<float> dw_weights, dw_bias;
  std::vector<float> expand_weights, expand_bias;
  std::vector<float> se_reduce_weights, se_reduce_bias;
  std::vector<float> se_expand_weights, se_expand_bias;
  std::vector<float> proj_weights, proj_bias;
  LiteInt8Weights expand_int8, proj_int8;  // empty unless every product is int8
};

class RecNet {
 public:
  RecNet(const std::string& path, int threads);
  RecNet(const LiteModel& model, int threads);
  RecNet(RecNet&&) = default;

  // lines: count images of height x width floats. For line i and step t < out_steps[i]:
  // out_class[i * T + t] and out_prob[i * T + t], T = width / patch_width; later entries 0.
  void Run(const float* lines, int count, int height, int width, const int64_t* widths,
           int64_t* out_class, float* out_prob, int64_t* out_steps) const;

  // The kernel table's name, with "+<int8 kernel>(all)" or "(head)" when int8 runs.
  const std::string& backend_label() const { return backend_label_; }
  int patch_height() const { return patch_height_; }
  int patch_width() const { return patch_width_; }
  int classes() const { return classes_; }
  const KernelTable* kernel_table() const { return kernel_table_; }

 private:
  void Build(const LiteModel& model);
  void Forward(const float* line, int width, int64_t steps, int64_t* out_class,
               float* out_prob) const;

  const KernelTable* kernel_table_ = nullptr;
  int threads_ = 1;
  int channels_ = 0, expand_channels_ = 0, se_channels_ = 0, classes_ = 0;
  int patch_height_ = 0, patch_width_ = 0;
  int padded_channels_ = 0, padded_expand_ = 0, padded_classes_ = 0;
  std::vector<float> stem_weights_, stem_bias_;
  std::vector<float> head_weights_, head_bias_;
  std::vector<RecBlock> blocks_;
  LiteInt8Weights head_int8_;
  std::string backend_label_;
};

}  // namespace tavix::vesk
