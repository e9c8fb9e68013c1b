#include "recognizer/lite/nets/det_net.h"

#include <cstring>
#include <stdexcept>

#include "recognizer/lite/nets/lite_lookup.h"
#include "recognizer/lite/runtime/lite_tensor.h"

namespace tavix::vesk {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("vesk det: ") + what);
}

int FirstOr(const LiteNode& node, const char* name, int fallback) {
  auto it = node.attributes.find(name);
  if (it == node.attributes.end() || it->second.ints.empty()) return fallback;
  return static_cast<int>(it->second.ints[0]);
}

// A model file is outside input: a weight must be O x I x K x K with positive sizes that fit the
// kernels' int arithmetic, and hold exactly that many floats; a bias must hold O.
void CheckConvTensors(const LiteOnnxTensor& w, const LiteOnnxTensor& b) {
  if (w.dims.size() != 4) Fail("unsupported Conv");
  int64_t count = 1;
  for (int64_t d : w.dims) {
    if (d < 1 || d > (1 << 20)) Fail("unsupported Conv");
    count *= d;
  }
  if (count > (int64_t{1} << 30) || static_cast<int64_t>(w.float_data.size()) != count) {
    Fail("unsupported Conv");
  }
  if (static_cast<int64_t>(b.float_data.size()) != w.dims[0]) Fail("unsupported Conv");
}

}  // namespace

DetNet::DetNet(const std::string& path, int threads)
    : kernel_table_(LiteSelectKernelTable()),
      pool_(std::make_unique<LiteWorkerPool>(threads)),
      model_(ReadLiteModel(path)) {
  Build();
}

DetNet::DetNet(LiteModel model, int threads)
    : kernel_table_(LiteSelectKernelTable()),
      pool_(std::make_unique<LiteWorkerPool>(threads)),
      model_(std::move(model)) {
  Build();
}

void DetNet::Build() {
  narrow_table_ = kernel_table_;
  if (std::strcmp(kernel_table_->name, "avx512") == 0) narrow_table_ = LiteAvx2KernelTable();
  for (const LiteNode& node : model_.nodes) {
    for (const std::string& name : node.inputs) ++use_counts_[name];
  }
  skip_.assign(model_.nodes.size(), 0);
  const int B = kernel_table_->block;
  for (size_t i = 0; i < model_.nodes.size(); ++i) {
    const LiteNode& node = model_.nodes[i];
    if (node.op_type != "Conv") continue;
    if (node.inputs.size() < 3) throw std::out_of_range("invalid unordered_map<K, T> key");
    const LiteOnnxTensor& w = LiteAt(model_.initializers, node.inputs[1]);
    if (w.dims.size() == 4 && w.dims[2] != w.dims[3]) Fail("non-square kernel");
    ConvPlan p;
    p.stride = FirstOr(node, "strides", 1);
    p.pad = FirstOr(node, "pads", 0);
    auto group = node.attributes.find("group");
    p.group = group != node.attributes.end() ? static_cast<int>(group->second.i) : 1;
    auto dilations = node.attributes.find("dilations");
    if (dilations != node.attributes.end() && !dilations->second.ints.empty() &&
        dilations->second.ints[0] != 1) {
      Fail("dilation");
    }
    const LiteOnnxTensor& b = LiteAt(model_.initializers, node.inputs[2]);
    CheckConvTensors(w, b);
    if (p.stride < 1 || p.pad < 0 || p.group < 1) Fail("unsupported Conv");
    const int O = static_cast<int>(w.dims[0]), I = static_cast<int>(w.dims[1]);
    const int K = static_cast<int>(w.dims[2]);
    p.out_channels = O;
    p.in_channels = I;
    p.kernel = K;
    if (i + 1 < model_.nodes.size()) {
      const LiteNode& next = model_.nodes[i + 1];
      if (next.op_type == "HardSwish" && !next.inputs.empty() && !node.outputs.empty() &&
          next.inputs[0] == node.outputs[0] && use_counts_[node.outputs[0]] == 1) {
        p.fused_hardswish = 1;
        skip_[i + 1] = 1;
      }
    }
    const int R = RoundUpToBlock(O, B);
    p.bias.assign(R, 0.0f);
    std::copy(b.float_data.begin(), b.float_data.end(), p.bias.begin());
    if (p.pointwise()) {
      p.weights.assign(static_cast<size_t>(I) * R, 0.0f);
      kernel_table_->LitePackWeights(w.float_data.data(), O, I, p.weights.data());
      if (2 * O <= B) {
        p.weights_narrow.assign(static_cast<size_t>(I) * RoundUpToBlock(O, narrow_table_->block),
                                0.0f);
        narrow_table_->LitePackWeights(w.float_data.data(), O, I, p.weights_narrow.data());
      }
      if (2 * O <= B && O <= 4) {
        p.weights_tiny.assign(4 * static_cast<size_t>(I), 0.0f);
        for (int o = 0; o < O; ++o) {
          for (int m = 0; m < I; ++m)
            p.weights_tiny[m * 4 + o] = w.float_data[static_cast<size_t>(o) * I + m];
        }
        p.bias_tiny.assign(4, 0.0f);
        for (int o = 0; o < O; ++o) p.bias_tiny[o] = b.float_data[o];
      }
    } else {
      if (I != 1) Fail("unsupported Conv");
      if (p.group != O && (p.group != 1 || K > 8)) Fail("unsupported Conv");
      const int T = K * K;
      const int Rh = RoundUpToBlock(O, B / 2 > 0 ? B / 2 : 1);
      p.weights.assign(static_cast<size_t>(T) * R, 0.0f);
      p.weights_half.assign(static_cast<size_t>(T) * Rh, 0.0f);
      for (int o = 0; o < O; ++o) {
        for (int t = 0; t < T; ++t) {
          const float v = w.float_data[static_cast<size_t>(o) * T + t];
          p.weights[static_cast<size_t>(t) * R + o] = v;
          p.weights_half[static_cast<size_t>(t) * Rh + o] = v;
        }
      }
    }
    conv_plans_.emplace(static_cast<int>(i), std::move(p));
  }
}

}  // namespace tavix::vesk
