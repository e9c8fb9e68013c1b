// The detector stem's MaxPool and Concat, with the convolution behind the Concat or the
// FusedConvRelu emitted just before the MaxPool, and a Concat whose only reader is the Conv
// after it. The fused operators hard-code part of the geometry (the channel axis, one group,
// no dilation, explicit pads; the stem's 2x2 stride-1 windows), so only chains with exactly that
// geometry are taken.
#include "recognizer/rewrite/chain_patterns.h"

namespace tavix::detail {
namespace {

// A Concat on the channel axis of the rank-4 tensors a convolution reads.
bool ChannelAxis(const Node& concat) {
  if (!concat.attributes.contains("axis")) return false;
  const int64_t axis = concat.Attr("axis").i;
  return axis == 1 || axis == -3;
}

// What the concatenating convolutions read of a Conv's attributes: strides and pads only.
bool PlainGeometry(const Node& conv) {
  return conv.AttrInt("group", 1) == 1 &&
         conv.AttrInts("dilations", {1, 1}) == std::vector<int64_t>{1, 1} &&
         conv.AttrString("auto_pad", "NOTSET") == "NOTSET";
}

bool Strides11(const Node& node) {
  const std::vector<int64_t> s = node.AttrInts("strides", {1, 1});
  return s == std::vector<int64_t>{1, 1};
}

// The stem's 2x2 stride-1 window that keeps the size: SAME_UPPER or pads [0, 0, 1, 1].
bool SameSize2x2(const Node& node) {
  const std::string pad = node.AttrString("auto_pad", "NOTSET");
  const bool same =
      pad == "SAME_UPPER" ||
      (pad == "NOTSET" && node.AttrInts("pads", {0, 0, 0, 0}) == std::vector<int64_t>{0, 0, 1, 1});
  return same && Strides11(node) &&
         node.AttrInts("dilations", {1, 1}) == std::vector<int64_t>{1, 1};
}

void CopyAxis(const Node& concat, Node& node) {
  if (concat.attributes.contains("axis")) node.attributes["axis"] = concat.attributes.at("axis");
}

// Relu behind C at position `c_at` (relative): a FusedConvRelu has it already; else a Relu that
// reads C's private output is absorbed (consumed grows by one).
bool ReluBehind(const ChainScan& s, const Node& c, size_t c_at, size_t* consumed) {
  if (c.op_type == "FusedConvRelu") return true;
  const Node* u = s.Next(c_at + 1);
  if (u != nullptr && s.Private(c.outputs[0]) && u->op_type == "Relu" && u->inputs.size() == 1 &&
      u->inputs[0] == c.outputs[0]) {
    ++*consumed;
    return true;
  }
  return false;
}

bool IsConvOrConvRelu(const Node* c) {
  return c != nullptr && (c->op_type == "Conv" || c->op_type == "FusedConvRelu") &&
         c->inputs.size() >= 2 && c->outputs.size() == 1;
}

size_t MaxPoolConcatConv(ChainScan& s) {
  const Node &p = s.First(), &k = *s.Next(1);
  const Node* c = s.Next(2);
  if (c == nullptr || !s.Private(k.outputs[0])) return 0;
  const std::vector<int64_t> strides = p.AttrInts("strides", {});
  if (p.AttrInts("kernel_shape", {}) != std::vector<int64_t>{2, 2} ||
      (p.attributes.contains("strides") &&
       (strides.size() < 2 || strides[0] != 1 || strides[1] != 1)) ||
      !p.attributes.contains("auto_pad") || p.Attr("auto_pad").s != "SAME_UPPER") {
    return 0;
  }
  if (!IsConvOrConvRelu(c) || c->inputs[0] != k.outputs[0] || !ChannelAxis(k) ||
      !PlainGeometry(*c)) {
    return 0;
  }
  const Tensor* w = s.Initializer(c->inputs[1]);
  if (w == nullptr || w->shape.size() != 4 || w->shape[2] != 3 || w->shape[3] != 3) return 0;
  size_t consumed = 3;
  const bool relu = ReluBehind(s, *c, 2, &consumed);
  Node node = *c;
  node.op_type = relu ? "FusedMaxPoolConcatConvRelu" : "FusedMaxPoolConcatConv";
  node.name = FusedName(p, "_concat_conv", "fused_maxpool_concat_conv");
  node.inputs = k.inputs;
  node.inputs[0] = p.inputs[0];
  node.inputs.push_back(c->inputs[1]);
  if (c->inputs.size() == 3) node.inputs.push_back(c->inputs[2]);
  node.outputs = consumed == 4 ? s.Next(3)->outputs : c->outputs;
  node.attributes["__diruv_pool_auto_pad"] = p.attributes.at("auto_pad");
  CopyAxis(k, node);
  s.out.push_back(std::move(node));
  return consumed;
}

size_t ConvMaxPoolConcat(ChainScan& s) {
  const Node &p = s.First(), &k = *s.Next(1);
  if (s.out.empty() || s.out.back().op_type != "FusedConvRelu") return 0;
  const Node l = s.out.back();
  if (k.inputs.size() != 2 || l.outputs.empty() || k.inputs[1] != l.outputs[0] ||
      !s.SingleUse(l.outputs[0])) {
    return 0;
  }
  const Tensor* w = s.Initializer(l.inputs.size() > 1 ? l.inputs[1] : "");
  if (p.AttrInts("kernel_shape", {}) != std::vector<int64_t>{2, 2} || !SameSize2x2(p) ||
      w == nullptr || w->shape.size() != 4 || w->shape[2] != 2 || w->shape[3] != 2 ||
      l.AttrInt("group", 1) != 1 || !SameSize2x2(l) || !ChannelAxis(k)) {
    return 0;
  }
  s.out.pop_back();
  Node node = p;
  node.attributes = l.attributes;
  node.op_type = "FusedConvMaxPoolConcat";
  node.name = FusedName(l, "_maxpool_concat", "fused_conv_maxpool_concat");
  node.inputs = {p.inputs[0], l.inputs[0], l.inputs[1]};
  if (l.inputs.size() == 3) node.inputs.push_back(l.inputs[2]);
  node.outputs = k.outputs;
  if (p.attributes.contains("auto_pad")) node.attributes["auto_pad"] = p.attributes.at("auto_pad");
  CopyAxis(k, node);
  s.out.push_back(std::move(node));
  return 2;
}

}  // namespace

size_t TryMaxPoolConcat(ChainScan& s, const ChainSwitches& sw) {
  const Node& p = s.First();
  const Node* k = s.Next(1);
  if (k == nullptr || p.op_type != "MaxPool" || p.outputs.size() != 1 || !s.Private(p.outputs[0]) ||
      k->op_type != "Concat" || k->inputs.size() < 2 || k->inputs[0] != p.outputs[0] ||
      k->outputs.size() != 1) {
    return 0;
  }
  size_t n = 0;
  if (sw.maxpool_concat_conv && (n = MaxPoolConcatConv(s))) return n;
  if (sw.conv_maxpool_concat && (n = ConvMaxPoolConcat(s))) return n;
  Node node = p;
  node.op_type = "FusedMaxPoolConcat";
  node.name = FusedName(p, "_concat", "fused_maxpool_concat");
  node.inputs = k->inputs;
  node.inputs[0] = p.inputs[0];
  node.outputs = k->outputs;
  CopyAxis(*k, node);
  s.out.push_back(std::move(node));
  return 2;
}

size_t TryConcatConv(ChainScan& s) {
  const Node& k = s.First();
  const Node* c = s.Next(1);
  if (c == nullptr || k.op_type != "Concat" || k.outputs.size() != 1 || !s.Private(k.outputs[0]) ||
      k.inputs.size() < 2 || !IsConvOrConvRelu(c) || c->inputs[0] != k.outputs[0] ||
      !ChannelAxis(k) || !PlainGeometry(*c)) {
    return 0;
  }
  const Tensor* w = s.Initializer(c->inputs[1]);
  if (w == nullptr || w->shape.size() != 4) return 0;
  size_t consumed = 2;
  const bool relu = ReluBehind(s, *c, 1, &consumed);
  Node node = *c;
  node.op_type = relu ? "FusedConcatConvRelu" : "FusedConcatConv";
  node.name = FusedName(k, "_conv", "fused_concat_conv");
  node.inputs = k.inputs;
  node.inputs.push_back(c->inputs[1]);
  if (c->inputs.size() == 3) node.inputs.push_back(c->inputs[2]);
  node.outputs = consumed == 3 ? s.Next(2)->outputs : c->outputs;
  s.out.push_back(std::move(node));
  return consumed;
}

}  // namespace tavix::detail
