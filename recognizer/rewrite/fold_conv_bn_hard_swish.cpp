// A Conv (a Squeeze may stand between) followed by the per-channel scale and shift with HardSwish
// of a fused batch normalisation: the scale and shift go into the convolution's weights and bias.
#include "recognizer/rewrite/chain_scan.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// A Squeeze that takes the batch or channel axis away (or every axis of extent 1, when it names
// none) would put the scale on another axis of the convolution's result, so only a Squeeze whose
// axes (attribute or initializer input) all lie past the channel axis is let through.
bool SqueezesSpatialAxes(const ChainScan& s, const Node& q) {
  std::vector<int64_t> axes = q.AttrInts("axes", {});
  if (axes.empty() && q.inputs.size() == 2) {
    const Tensor* a = s.Initializer(q.inputs[1]);
    if (a == nullptr) return false;
    for (float v : a->data) axes.push_back(static_cast<int64_t>(v));
  }
  if (axes.empty() || q.inputs.size() > 2) return false;
  for (int64_t a : axes) {
    if (a < 2) return false;
  }
  return true;
}

size_t TryFold(ChainScan& s) {
  const Node& k = s.First();
  if (k.op_type != "Conv" || k.inputs.size() < 2 || k.outputs.size() != 1 ||
      !s.Private(k.outputs[0])) {
    return 0;
  }
  const Node* q = s.Next(1);
  size_t bn_at = 1;
  if (q != nullptr && q->op_type == "Squeeze" && !q->inputs.empty() &&
      q->inputs[0] == k.outputs[0] && q->outputs.size() == 1 && s.Private(q->outputs[0])) {
    if (!SqueezesSpatialAxes(s, *q)) return 0;
    bn_at = 2;
  } else {
    q = nullptr;
  }
  const Node* n = s.Next(bn_at);
  const std::string& feeds = q != nullptr ? q->outputs[0] : k.outputs[0];
  if (!Is(n, "FusedBatchNormHardSwish", 3) || n->inputs[0] != feeds) return 0;
  const Tensor *w = s.Initializer(k.inputs[1]), *scale = s.Initializer(n->inputs[1]),
               *shift = s.Initializer(n->inputs[2]);
  if (w == nullptr || scale == nullptr || shift == nullptr || w->shape.size() != 4) return 0;
  const int64_t M = w->shape[0];
  if (M <= 0 || static_cast<int64_t>(scale->data.size()) != M ||
      static_cast<int64_t>(shift->data.size()) != M ||
      static_cast<int64_t>(w->data.size()) % M != 0) {
    return 0;
  }
  const int64_t group = k.AttrInt("group", 1);
  const bool depthwise = group > 0 && group == M && w->shape[1] == 1;
  if (!depthwise && group != 1) return 0;
  std::vector<float> bias(static_cast<size_t>(M), 0.0f);
  if (k.inputs.size() >= 3 && !k.inputs[2].empty()) {
    const Tensor* b = s.Initializer(k.inputs[2]);
    if (b == nullptr || static_cast<int64_t>(b->data.size()) != M) return 0;
    bias = b->data;
  }
  std::vector<float> folded = w->data;
  const size_t per_channel = folded.size() / static_cast<size_t>(M);
  for (size_t o = 0; o < static_cast<size_t>(M); ++o) {
    for (size_t j = 0; j < per_channel; ++j) folded[o * per_channel + j] *= scale->data[o];
    bias[o] = bias[o] * scale->data[o] + shift->data[o];
  }
  const std::vector<int64_t> w_shape = w->shape;
  Node node = k;
  node.op_type = depthwise ? "FusedDepthwiseHardSwish" : "FusedConvHardSwish";
  node.name = FusedName(k, "_bn_hswish", "fused_conv_bn_hswish");
  node.inputs = {k.inputs[0], s.AddInitializer("__diruv_hswish_w_", Tensor(w_shape, folded)),
                 s.AddInitializer("__diruv_hswish_b_", Tensor({M}, std::move(bias)))};
  if (q == nullptr) {
    node.outputs = n->outputs;
    s.out.push_back(std::move(node));
    return 2;
  }
  Node squeeze = *q;
  squeeze.outputs = n->outputs;
  s.out.push_back(std::move(node));
  s.out.push_back(std::move(squeeze));
  return 3;
}

}  // namespace

void FoldConvBnHardSwish(Graph& graph) {
  if (!kernels::SwitchOptOut(kernels::switches::kDisableConvBnHswish)) return;
  ChainScan scan(graph);
  scan.Run(TryFold);
}

}  // namespace tavix::detail
