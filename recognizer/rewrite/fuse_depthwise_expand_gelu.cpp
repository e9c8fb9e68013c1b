// A 3x3 depthwise convolution (stride 1, one pixel of padding) and the expand-GELU-project block
// that reads it, as one node whose residual is the depthwise result.
#include "recognizer/rewrite/chain_scan.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

constexpr long kDefaultMinGroup = 16;

// One node of an installed model that this fusion is known to compute worse than the plain
// graph; it is never fused.
constexpr const char* kExcludedOutput = "p2o.pd_op.depthwise_conv2d.12.0";
// Name and group must both match, so a node that shares the name but has another group can still
// be fused.
constexpr int64_t kExcludedGroup = 896;

// Filled once before the scan, so a whole run works with the same settings.
struct Switches {
  bool any_group = false;
  long min_group = kDefaultMinGroup;
};

// For a 3x3 kernel with stride 1 and dilation 1, SAME padding is 3 - 1 = 2 per axis, one pixel on
// each side, so the upper and lower forms agree. For other geometries the answer would be wrong;
// TryPair tests for them itself.
bool PadsOnePixel(const Node& d) {
  const std::vector<int64_t> pads = d.AttrInts("pads", {0, 0, 0, 0});
  if (pads == std::vector<int64_t>{1, 1, 1, 1}) return true;
  const std::string auto_pad = d.AttrString("auto_pad", "NOTSET");
  return (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER") &&
         (pads.empty() || pads == std::vector<int64_t>{0, 0, 0, 0});
}

Attribute IntsAttribute(std::vector<int64_t> values) {
  Attribute a;
  a.ints = std::move(values);
  return a;
}

size_t TryPair(ChainScan& s, const Switches& sw) {
  const Node& d = s.First();
  const Node* x = s.Next(1);
  if (d.op_type != "Conv" || d.inputs.size() < 2 || d.inputs.size() > 3 || d.outputs.size() != 1 ||
      !s.Private(d.outputs[0]) || !Is(x, "FusedExpandGeluProjectAdd", 5) ||
      x->inputs[0] != d.outputs[0]) {
    return 0;
  }
  if (d.AttrInts("strides", {1, 1}) != std::vector<int64_t>{1, 1} ||
      d.AttrInts("dilations", {1, 1}) != std::vector<int64_t>{1, 1} || !PadsOnePixel(d)) {
    return 0;
  }
  const Tensor* wd = s.Initializer(d.inputs[1]);
  const int64_t g = d.AttrInt("group", 1);
  // The first extent must equal the group count, which rules out depthwise convolutions with
  // several outputs per input channel.
  if (wd == nullptr || g < 1 || wd->shape != std::vector<int64_t>{g, 1, 3, 3}) return 0;
  // Comes before the size test, so the switch that lifts the minimum does not bring this node
  // back.
  if (d.outputs[0] == kExcludedOutput && g == kExcludedGroup) return 0;
  if (!sw.any_group && g < sw.min_group) return 0;
  std::string bias;
  if (d.inputs.size() == 3) {
    const Tensor* b = s.Initializer(d.inputs[2]);
    if (b == nullptr || static_cast<int64_t>(b->data.size()) != g) return 0;
    bias = d.inputs[2];
  } else {
    // The fused node has its depthwise bias at a fixed place, so a Conv without one gets g zeros.
    // No test follows, so a failed match leaves no stray initializer behind.
    bias = s.AddInitializer("__diruv_zero_dw_expand_bias_",
                            Tensor({g}, std::vector<float>(static_cast<size_t>(g), 0.0f)));
  }
  Node node = d;
  node.op_type = "FusedDepthwiseExpandGeluProjectAdd";
  node.name = FusedName(d, "_expand_gelu", "fused_dw_expand_gelu");
  // The block's own first input is left out: it is the depthwise result, now computed inside the
  // node.
  node.inputs = {d.inputs[0],  d.inputs[1],  bias,        x->inputs[1],
                 x->inputs[2], x->inputs[3], x->inputs[4]};
  node.outputs = x->outputs;
  // The padding may have come from auto_pad, so it is written out and auto_pad reset; the node
  // then describes it in one way.
  node.attributes["pads"] = IntsAttribute({1, 1, 1, 1});
  node.attributes["strides"] = IntsAttribute({1, 1});
  Attribute notset;
  notset.s = "NOTSET";
  node.attributes["auto_pad"] = notset;
  s.out.push_back(std::move(node));
  return 2;
}

}  // namespace

void FuseDepthwiseExpandGelu(Graph& graph) {
  namespace sw = kernels::switches;
  if (kernels::SwitchPresent(sw::kDisableDepthwiseExpandGelu)) return;
  Switches read;
  read.any_group = kernels::SwitchPresent(sw::kEnableDepthwiseExpandGelu);
  // Without a usable value the minimum stays at 16.
  read.min_group =
      kernels::SwitchWholeInt(sw::kDwExpandMinGroup, 1, 1024).value_or(kDefaultMinGroup);
  ChainScan scan(graph);
  scan.Run([&read](ChainScan& s) { return TryPair(s, read); });
}

}  // namespace tavix::detail
