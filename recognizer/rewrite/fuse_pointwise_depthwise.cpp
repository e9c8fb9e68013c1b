// A 1x1 convolution with ReLU and the 3x3 depthwise convolution right after it, as one
// pointwise-then-depthwise node; off unless DIRUV_ENABLE_POINTWISE_DEPTHWISE is set.
#include "recognizer/rewrite/chain_scan.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// The explicit pads compared below describe the real padding only while auto_pad is NOTSET, which
// is also the value taken when the attribute is missing.
bool NoPadAuto(const Node& n) { return n.AttrString("auto_pad", "NOTSET") == "NOTSET"; }

// Input 2 absent, or an initializer of C values.
bool BiasFits(const ChainScan& s, const Node& n, int64_t C) {
  if (n.inputs.size() == 2) return true;
  const Tensor* b = s.Initializer(n.inputs[2]);
  return b != nullptr && static_cast<int64_t>(b->data.size()) == C;
}

// The fused node has five fixed inputs, so a missing bias becomes C zeros. This adds an
// initializer to the graph, so call it only once the whole pair has been accepted.
std::string BiasOrZeros(ChainScan& s, const Node& n, const char* prefix, int64_t C) {
  if (n.inputs.size() == 3) return n.inputs[2];
  return s.AddInitializer(prefix, Tensor({C}, std::vector<float>(static_cast<size_t>(C), 0.0f)));
}

size_t TryPair(ChainScan& s) {
  const Node& p = s.First();
  const Node* d = s.Next(1);
  // The head is a node the main fusion pass creates, so this pass finds nothing unless that one
  // ran before it. The ReLU output vanishes, hence the check that nobody else needs it.
  if (d == nullptr || p.op_type != "FusedConvRelu" || p.inputs.size() < 2 || p.inputs.size() > 3 ||
      p.outputs.size() != 1 || !s.Private(p.outputs[0])) {
    return 0;
  }
  const Tensor* wp = s.Initializer(p.inputs[1]);
  if (wp == nullptr || wp->shape.size() != 4 || wp->shape[2] != 1 || wp->shape[3] != 1) return 0;
  // C is the output count of the 1x1 weight and must equal the channel count of the depthwise
  // part.
  const int64_t C = wp->shape[0];
  if (p.AttrInt("group", 1) != 1 || !UnitStridesNoPadsNoDilation(p) || !NoPadAuto(p) ||
      !BiasFits(s, p, C)) {
    return 0;
  }
  if (d->op_type != "Conv" || d->inputs.size() < 2 || d->inputs.size() > 3 ||
      d->outputs.size() != 1 || d->inputs[0] != p.outputs[0] || s.IsOutput(d->outputs[0])) {
    return 0;
  }
  const Tensor* wd = s.Initializer(d->inputs[1]);
  // One 3x3 filter per channel, with stride 1 and one pixel of padding, keeps the size: 5 + 2 - 3
  // + 1 = 5.
  if (wd == nullptr || wd->shape != std::vector<int64_t>{C, 1, 3, 3} ||
      d->AttrInt("group", 1) != C || d->AttrInts("strides", {1, 1}) != std::vector<int64_t>{1, 1} ||
      d->AttrInts("pads", {0, 0, 0, 0}) != std::vector<int64_t>{1, 1, 1, 1} ||
      d->AttrInts("dilations", {1, 1}) != std::vector<int64_t>{1, 1} || !NoPadAuto(*d) ||
      !BiasFits(s, *d, C)) {
    return 0;
  }
  const std::string pw_bias = BiasOrZeros(s, p, "__diruv_zero_pwdw_pw_bias_", C);
  const std::string dw_bias = BiasOrZeros(s, *d, "__diruv_zero_pwdw_dw_bias_", C);
  // Starting from the depthwise node keeps its output name and attributes. Those of the pointwise
  // node are dropped, which loses nothing, as they were checked to be the defaults.
  Node node = *d;
  node.op_type = "FusedPointwiseDepthwiseConvRelu";
  node.name = FusedName(p, "_depthwise", "fused_pointwise_depthwise");
  node.inputs = {p.inputs[0], p.inputs[1], pw_bias, d->inputs[1], dw_bias};
  s.out.push_back(std::move(node));
  return 2;
}

}  // namespace

void FusePointwiseDepthwise(Graph& graph) {
  if (!kernels::SwitchOptIn(kernels::switches::kEnablePointwiseDepthwise,
                            kernels::switches::kDisablePointwiseDepthwise)) {
    return;
  }
  ChainScan scan(graph);
  scan.Run(TryPair);
}

}  // namespace tavix::detail
