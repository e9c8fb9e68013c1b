// Squeeze-excitation gates, depthwise convolutions with their pointwise projection, and 1x1
// convolutions whose result is added to a residual (then optionally Relu or Swish).
#include "recognizer/rewrite/chain_patterns.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// A null tensor gives false, so callers can pass the result of s.Initializer directly and a
// computed weight simply fails the match.
bool IsW1x1(const Tensor* w) {
  return w != nullptr && w->shape.size() == 4 && w->shape[2] == 1 && w->shape[3] == 1;
}

// A missing tensor counts as -1, which no data size equals, so one comparison with a channel count
// rejects both a bias that is not an initializer and one of the wrong length.
int64_t Count(const Tensor* t) { return t == nullptr ? -1 : static_cast<int64_t>(t->data.size()); }

bool NoBiasPointwiseAllowed() {
  // Read once per process: changing the switch after the first call has no effect.
  static const bool allowed =
      !kernels::SwitchPresent(kernels::switches::kDisableDepthwisePointwiseNobias);
  return allowed;
}

// C at the scan's position (a plain 1x1 Conv with a single-use output) and A right after it,
// adding C's output to a computed residual R.
bool MatchResidualHead(const ChainScan& s, std::string* r) {
  const Node& c = s.First();
  const Node* a = s.Next(1);
  if (!Is(&c, "Conv", -1) || c.inputs.size() < 2 || !s.SingleUse(c.outputs[0]) ||
      !Is(a, "Add", 2)) {
    return false;
  }
  *r = OtherOperand(*a, c.outputs[0]);
  // The residual must be computed at run time, so adding a constant is not matched. `r` is already
  // written when this test fails, so callers may use it only after a true result.
  return !r->empty() && IsPlainPointwise(s, c) && !s.IsInitializer(*r);
}

// Copies the Conv to keep its attributes, then lays out four inputs. A Conv without a bias still
// fills the third slot, so the residual is at index 3 either way.
Node ResidualNode(const ChainScan& s, const std::string& r, const char* op, const char* suffix,
                  const char* fallback, const std::vector<std::string>& outputs) {
  const Node& c = s.First();
  Node node = c;
  node.op_type = op;
  node.name = FusedName(c, suffix, fallback);
  node.inputs = {c.inputs[0], c.inputs[1], c.inputs.size() > 2 ? c.inputs[2] : "", r};
  node.outputs = outputs;
  return node;
}

}  // namespace

// Needs a bias, and needs it as an initializer, because TrySeGate goes on to compare its length
// with the weight's shape.
bool IsPointwiseBiasConv(const ChainScan& s, const Node& node) {
  if (node.inputs.size() != 3 || !IsW1x1(s.Initializer(node.inputs[1])) ||
      !s.IsInitializer(node.inputs[2])) {
    return false;
  }
  return UnitStridesNoPadsNoDilation(node) && node.AttrInt("group", 1) == 1;
}

// The bias is not looked at, so it may be absent or computed. Absent attributes count as their
// defaults: a Conv with no `pads` passes just like one with [0, 0, 0, 0], while [1, 1, 1, 1]
// fails.
bool IsPlainPointwise(const ChainScan& s, const Node& node) {
  if (node.inputs.size() < 2 || !IsW1x1(s.Initializer(node.inputs[1]))) return false;
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  const std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
  const std::vector<int64_t> dilations = node.AttrInts("dilations", {1, 1});
  return node.AttrInt("group", 1) == 1 && node.AttrString("auto_pad", "NOTSET") == "NOTSET" &&
         strides == std::vector<int64_t>{1, 1} && pads == std::vector<int64_t>{0, 0, 0, 0} &&
         dilations == std::vector<int64_t>{1, 1};
}

// Matches six consecutive nodes computing x * HardSigmoid(Conv(Relu(Conv(mean of x)))). Returns
// the number of nodes consumed, or 0 with nothing emitted.
size_t TrySeGate(ChainScan& s, const ChainSwitches& sw) {
  const Node& r = s.First();
  const Node *c1 = s.Next(1), *a = s.Next(2), *c2 = s.Next(3), *h = s.Next(4), *m = s.Next(5);
  if (m == nullptr || !Is(&r, "ReduceMean", 1) || !s.Private(r.outputs[0])) return 0;
  const std::string& x = r.inputs[0];
  // The fused node produces only the Mul's output. Each value in between disappears, so it must
  // have no reader outside the chain.
  if (!Is(c1, "Conv", 3) || c1->inputs[0] != r.outputs[0] || !s.SingleUse(c1->outputs[0]) ||
      !Is(a, "Relu", 1) || a->inputs[0] != c1->outputs[0] || !s.SingleUse(a->outputs[0]) ||
      !Is(c2, "Conv", 3) || c2->inputs[0] != a->outputs[0] || !s.SingleUse(c2->outputs[0]) ||
      !Is(h, "HardSigmoid", 1) || h->inputs[0] != c2->outputs[0] || !s.SingleUse(h->outputs[0]) ||
      !Is(m, "Mul", 2) || s.IsOutput(m->outputs[0]) || !ReadsPair(*m, x, h->outputs[0])) {
    return 0;
  }
  const Tensor *w1 = s.Initializer(c1->inputs[1]), *w2 = s.Initializer(c2->inputs[1]);
  if (w1 == nullptr || w2 == nullptr) return 0;
  const int64_t keepdims = r.AttrInt("keepdims", 1);
  if (r.AttrInts("axes", {}) != std::vector<int64_t>{2, 3} || (keepdims == 0 ? 1 : keepdims) != 1) {
    return 0;
  }
  // The two uses of x are the ReduceMean and the Mul; a further reader stops the fusion.
  if (s.Uses(x) != 2 || !IsPointwiseBiasConv(s, *c1) || !IsPointwiseBiasConv(s, *c2)) return 0;
  // C is the gated channel count and S the squeezed one. With w1 of shape [16, 64, 1, 1], C is 64
  // and S is 16, so w2 must be [64, 16, 1, 1] and the biases must hold 16 and 64 values.
  const int64_t C = w1->shape[1], S = w1->shape[0];
  if (C <= 0 || w2->shape[0] != C || w2->shape[1] != S ||
      Count(s.Initializer(c1->inputs[2])) != S || Count(s.Initializer(c2->inputs[2])) != C) {
    return 0;
  }
  if (!sw.se_gate_any_channels && C < sw.se_gate_min_channels) return 0;
  Node node;
  node.op_type = "FusedSEGateMul";
  node.name = FusedName(r, "_se_gate_mul", "fused_se_gate_mul");
  node.inputs = {x, c1->inputs[1], c1->inputs[2], c2->inputs[1], c2->inputs[2]};
  node.outputs = m->outputs;
  // The node starts empty instead of as a copy, so the HardSigmoid's parameters are written out
  // even when they are the defaults.
  node.attributes["alpha"] = FloatAttribute(FloatAttr(*h, "alpha", 0.2f));
  node.attributes["beta"] = FloatAttribute(FloatAttr(*h, "beta", 0.5f));
  s.out.push_back(std::move(node));
  return 6;
}

size_t TryDepthwisePointwise(ChainScan& s) {
  const Node& d = s.First();
  const Node* p = s.Next(1);
  if (p == nullptr || d.op_type != "Conv" || d.outputs.size() != 1 || d.inputs.size() < 2 ||
      d.inputs.size() > 3 || !s.Private(d.outputs[0]) || p->op_type != "Conv" ||
      p->outputs.size() != 1 || p->inputs.size() < 2 || p->inputs.size() > 3 ||
      s.IsOutput(p->outputs[0])) {
    return 0;
  }
  const Tensor* wd = s.Initializer(d.inputs[1]);
  const int64_t g = d.AttrInt("group", 1);
  // One filter per channel: a [32, 1, 3, 3] weight needs group 32. A [64, 1, 3, 3] weight with
  // group 32, two outputs per channel, is refused.
  if (wd == nullptr || wd->shape.size() != 4 || wd->shape[1] != 1 || g <= 0 || g != wd->shape[0]) {
    return 0;
  }
  // Stride and pad values are free here and only their lengths are checked; the fused node
  // inherits them.
  if (d.AttrInts("strides", {1, 1}).size() != 2 || d.AttrInts("pads", {0, 0, 0, 0}).size() != 4 ||
      d.AttrInts("dilations", {1, 1}) != std::vector<int64_t>{1, 1} ||
      d.AttrString("auto_pad", "NOTSET") != "NOTSET") {
    return 0;
  }
  const Tensor* wp = s.Initializer(p->inputs[1]);
  if (p->inputs[0] != d.outputs[0] || !IsW1x1(wp) || p->AttrInt("group", 1) != 1) return 0;
  // A pointwise bias must be an initializer with one value per output channel; without a bias, the
  // switch decides.
  if (p->inputs.size() == 3 ? Count(s.Initializer(p->inputs[2])) != wp->shape[0]
                            : !NoBiasPointwiseAllowed()) {
    return 0;
  }
  if (!UnitStridesNoPadsNoDilation(*p) || p->AttrString("auto_pad", "NOTSET") != "NOTSET" ||
      g != wp->shape[1]) {
    return 0;
  }
  if (d.inputs.size() == 3 && Count(s.Initializer(d.inputs[2])) != g) return 0;
  // AddInitializer changes the graph, so every test that can refuse the match comes before this
  // point. Zero biases keep the result the same and give the fused node five inputs in every case.
  const std::string dw_bias =
      d.inputs.size() == 3
          ? d.inputs[2]
          : s.AddInitializer("__diruv_zero_depthwise_bias_",
                             Tensor({g}, std::vector<float>(static_cast<size_t>(g), 0.0f)));
  const std::string pw_bias =
      p->inputs.size() == 3
          ? p->inputs[2]
          : s.AddInitializer("__diruv_zero_pointwise_bias_",
                             Tensor({wp->shape[0]},
                                    std::vector<float>(static_cast<size_t>(wp->shape[0]), 0.0f)));
  // Copying the depthwise node keeps its strides, pads and group. The pointwise attributes can be
  // dropped because the tests above pinned them to their defaults.
  Node node = d;
  node.op_type = "FusedDepthwisePointwiseConv";
  node.name = FusedName(d, "_pointwise", "fused_depthwise_pointwise");
  node.inputs = {d.inputs[0], d.inputs[1], dw_bias, p->inputs[1], pw_bias};
  node.outputs = p->outputs;
  s.out.push_back(std::move(node));
  return 2;
}

size_t TryPointwiseConvAddSwish(ChainScan& s) {
  std::string r;
  const Node *a = s.Next(1), *sg = s.Next(2), *m = s.Next(3);
  // MatchResidualHead has to run before `a` is dereferenced, since it establishes that `a` is an
  // Add. The sum has exactly two uses, the Sigmoid and the Mul, which together form Swish.
  if (m == nullptr || !MatchResidualHead(s, &r) || s.Uses(a->outputs[0]) != 2 ||
      !Is(sg, "Sigmoid", 1) || sg->inputs[0] != a->outputs[0] || !s.SingleUse(sg->outputs[0]) ||
      m->op_type != "Mul" || !ReadsPair(*m, a->outputs[0], sg->outputs[0])) {
    return 0;
  }
  s.out.push_back(ResidualNode(s, r, "FusedPointwiseConvAddSwish", "_add_swish",
                               "fused_pointwise_conv_add_swish", m->outputs));
  return 4;
}

size_t TryPointwiseConvAddRelu(ChainScan& s) {
  std::string r;
  const Node *a = s.Next(1), *u = s.Next(2);
  // The sum vanishes into the fused node, so the Relu must be its sole reader.
  if (u == nullptr || !MatchResidualHead(s, &r) || !s.Private(a->outputs[0]) ||
      u->op_type != "Relu" || u->inputs.size() != 1 || u->inputs[0] != a->outputs[0]) {
    return 0;
  }
  s.out.push_back(ResidualNode(s, r, "FusedPointwiseConvAddRelu", "_add_relu",
                               "fused_pointwise_conv_add_relu", u->outputs));
  return 3;
}

// Matches the same head as the Swish and Relu forms, so it has to be tried after them; otherwise
// it would take the Conv and Add and leave the activation behind. The Add's output needs no use
// check because the fused node still produces it under the same name.
size_t TryPointwiseConvAdd(ChainScan& s) {
  std::string r;
  if (!MatchResidualHead(s, &r)) return 0;
  s.out.push_back(ResidualNode(s, r, "FusedPointwiseConvAdd", "_add", "fused_pointwise_conv_add",
                               s.Next(1)->outputs));
  return 2;
}

}  // namespace tavix::detail
