// The script classifier: one probability per line that it is CJK text, from a fixed network of
// a 2x2 average pool, four stages of 3x3 convolution + ReLU + 2x2 max pool, a mean over the map
// and one sigmoid unit. Only the text of a line plus a margin of 128 pixels is processed. Lines
// of a batch are spread over the net's pool.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recognizer/lite/engine/lite_onnx.h"
#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/lite/runtime/lite_worker_pool.h"

namespace tavix::vesk {

struct ScriptConv {
  int in_channels = 0;
  int out_channels = 0;
  int row_stride = 0;  // ru(Co, B / 2)
  std::array<std::vector<float>, 3> row_panels;
  std::vector<float> bias;                         // ru(Co, B)
  std::vector<float> stem_taps;                    // Ci = 1 only
  std::array<std::vector<float>, 16> wino_panels;  // Winograd only
  bool winograd() const { return !wino_panels[0].empty(); }
};

class ScriptNet {
 public:
  ScriptNet(const std::string& path, int threads);
  ScriptNet(const LiteModel& model, int threads);

  // lines: count images of height x width; widths: text width of each; out: probabilities.
  void Run(const float* lines, int count, int height, int width, const int64_t* widths,
           float* out) const;

  const std::vector<ScriptConv>& layers() const { return layers_; }

 private:
  void Build(const LiteModel& model);
  float Forward(const float* line, int height, int width, int64_t text_width) const;

  const KernelTable* kernel_table_;
  std::unique_ptr<LiteWorkerPool> pool_;
  std::vector<ScriptConv> layers_;
  std::vector<float> gemm_weights_;
  float gemm_bias_ = 0.0f;
};

}  // namespace tavix::vesk
