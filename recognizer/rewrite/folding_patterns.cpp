// Constant arithmetic after a convolution folded into new weight and bias initializers: a
// BatchNormalization into the Conv's weight and bias, and the Add of a per-channel constant
// into the bias of a Conv or ConvTranspose.
#include <cmath>

#include "recognizer/rewrite/chain_patterns.h"

namespace tavix::detail {
namespace {

// The -1 for a missing tensor equals no real channel count, so one comparison tests both presence
// and length.
int64_t Count(const Tensor* t) { return t == nullptr ? -1 : static_cast<int64_t>(t->data.size()); }

// A constant [1, M, 1, 1]; with M < 0 any channel count (the ConvTranspose form checks its own).
bool IsChannelConstant(const Tensor* k, int64_t M) {
  return k != nullptr && k->shape.size() == 4 && k->shape[0] == 1 && k->shape[2] == 1 &&
         k->shape[3] == 1 && (M < 0 || (k->shape[1] == M && Count(k) == M));
}

// The node's own bias plus the channel constant, or the constant alone without a bias; false
// when the node's bias is not an initializer of M values.
bool MergedBias(const ChainScan& s, const Node& node, const Tensor& k, int64_t M,
                std::vector<float>* bias) {
  *bias = k.data;
  if (node.inputs.size() < 3) return true;
  const Tensor* own = s.Initializer(node.inputs[2]);
  if (Count(own) != M) return false;
  // Both terms are added per output channel, so they can be summed ahead of time: a bias of {1, 2}
  // and a constant of {10, 20} give {11, 22}.
  for (int64_t c = 0; c < M; ++c) (*bias)[c] = own->data[c] + k.data[c];
  return true;
}

// C at the scan's position, A right after it adding C's output to a channel constant K; the
// weight gives M.
bool MatchChannelAdd(const ChainScan& s, const char* op, const Node** a, const Tensor** k,
                     int64_t* M, bool private_output) {
  // The out parameters may be partly filled when this returns false, so callers read them only
  // after true.
  const Node& c = s.First();
  *a = s.Next(1);
  if (*a == nullptr || c.op_type != op || c.inputs.size() < 2 || c.outputs.size() != 1 ||
      !(private_output ? s.Private(c.outputs[0]) : s.SingleUse(c.outputs[0])) ||
      (*a)->op_type != "Add" || (*a)->inputs.size() != 2 || (*a)->outputs.size() != 1) {
    return false;
  }
  const std::string other = OtherOperand(**a, c.outputs[0]);
  *k = s.Initializer(other);
  const Tensor* w = s.Initializer(c.inputs[1]);
  // The first weight extent is the output channel count for a Conv but the input channel count for
  // a ConvTranspose, whose caller has to work out its own.
  if (other.empty() || *k == nullptr || w == nullptr || w->shape.size() != 4) return false;
  *M = w->shape[0];
  return true;
}

// Appends C unchanged: the Add is looked at from the next position.
size_t CopyFirst(ChainScan& s) {
  s.out.push_back(s.First());
  return 1;
}

// Keeps the node's attributes, first two inputs and outputs; the caller then replaces the outputs.
// The node needs at least two inputs, which MatchChannelAdd has tested.
Node WithBias(const ChainScan& s, const std::string& bias) {
  Node node = s.First();
  node.inputs = {node.inputs[0], node.inputs[1], bias};
  return node;
}

}  // namespace

// Batch normalisation with fixed statistics is a scale and a shift per channel, so the convolution
// can take in both: the factor goes into its weight and bias, the rest into its bias alone.
size_t TryConvBatchNorm(ChainScan& s) {
  const Node& c = s.First();
  const Node* b = s.Next(1);
  if (b == nullptr || c.op_type != "Conv" || c.outputs.size() != 1 || !s.Private(c.outputs[0]) ||
      !Is(b, "BatchNormalization", 5) || b->inputs[0] != c.outputs[0] ||
      s.Uses(b->outputs[0]) != 1 || c.inputs.size() < 2) {
    return 0;
  }
  const Tensor* w = s.Initializer(c.inputs[1]);
  const Tensor *scale = s.Initializer(b->inputs[1]), *offset = s.Initializer(b->inputs[2]);
  const Tensor *mean = s.Initializer(b->inputs[3]), *var = s.Initializer(b->inputs[4]);
  if (w == nullptr || w->shape.size() != 4 || scale == nullptr || offset == nullptr ||
      mean == nullptr || var == nullptr) {
    return 0;
  }
  const int64_t M = w->shape[0];
  if (M <= 0 || Count(scale) != M || Count(offset) != M || Count(mean) != M || Count(var) != M) {
    return 0;
  }
  // cb stays null when the Conv has no bias, and the loop then uses zero. A bias that is present
  // but is not an initializer of M values stops the fold.
  const Tensor* cb = c.inputs.size() == 3 ? s.Initializer(c.inputs[2]) : nullptr;
  if (c.inputs.size() == 3 && Count(cb) != M) return 0;
  if (c.inputs.size() > 3) return 0;
  const float eps = FloatAttr(*b, "epsilon", 1e-5f);
  // The factors go into a copy stored under a new name, since other nodes may read the same
  // weight.
  Tensor folded = *w;
  std::vector<float> bias(static_cast<size_t>(M));
  // Output channel o owns one contiguous run of the weight: for shape {8, 3, 3, 3} per is 27, and
  // channel 2 covers values 54 to 80.
  const size_t per = w->data.size() / static_cast<size_t>(M);
  for (int64_t o = 0; o < M; ++o) {
    // With scale 2, variance 4, mean 3, offset 1, an old bias of 5 and epsilon left aside, f is 2
    // / 2 = 1 and the new bias is (1 - 3) + 5 = 3.
    const float f = scale->data[o] / std::sqrt(eps + var->data[o]);
    for (size_t j = 0; j < per; ++j) folded.data[o * per + j] *= f;
    bias[o] = (offset->data[o] - f * mean->data[o]) + f * (cb != nullptr ? cb->data[o] : 0.0f);
  }
  const std::string weight_name = s.AddInitializer("__diruv_folded_weight_", std::move(folded));
  const std::string bias_name = s.AddInitializer("__diruv_folded_bias_", Tensor({M}, bias));
  Node node = c;
  node.op_type = "Conv";
  node.name = "fused_conv_batchnorm";
  node.inputs = {c.inputs[0], weight_name, bias_name};
  node.outputs = b->outputs;
  s.out.push_back(std::move(node));
  return 2;
}

size_t TryConvChannelBias(ChainScan& s) {
  const Node* a = nullptr;
  const Tensor* k = nullptr;
  int64_t M = 0;
  if (!MatchChannelAdd(s, "Conv", &a, &k, &M, true) || !IsChannelConstant(k, M)) return 0;
  std::vector<float> bias;
  // A bias that cannot be merged ahead of time leaves the Conv as it was, counted as one handled
  // node instead of as no match.
  if (!MergedBias(s, s.First(), *k, M, &bias)) return CopyFirst(s);
  Node node = WithBias(
      s, s.AddInitializer("__diruv_folded_channel_bias_direct_", Tensor({M}, std::move(bias))));
  node.op_type = "Conv";
  node.name = FusedName(s.First(), "_bias", "fused_conv_channel_bias");
  // A Relu that alone reads the sum is absorbed in the same step, and three nodes are consumed.
  // Otherwise the new Conv takes over the Add's output name and two are.
  const Node* u = s.Next(2);
  if (u != nullptr && s.Private(a->outputs[0]) && u->op_type == "Relu" && u->inputs.size() == 1 &&
      u->inputs[0] == a->outputs[0]) {
    node.op_type = "FusedConvRelu";
    node.name += "_relu";
    node.outputs = u->outputs;
    s.out.push_back(std::move(node));
    return 3;
  }
  node.outputs = a->outputs;
  s.out.push_back(std::move(node));
  return 2;
}

size_t TryConvTransposeChannelBias(ChainScan& s) {
  const Node* a = nullptr;
  const Tensor* k = nullptr;
  int64_t W0 = 0;
  if (!MatchChannelAdd(s, "ConvTranspose", &a, &k, &W0, false)) return 0;
  const Node& t = s.First();
  const int64_t g = t.AttrInt("group", 1);
  const Tensor* w = s.Initializer(t.inputs[1]);
  // The -1 skips the channel test, so the Count test below has to make it once M is known.
  if (g <= 0 || !IsChannelConstant(k, -1)) return 0;
  // A ConvTranspose weight is laid out as [in, out / group, h, w]: {32, 8, 2, 2} with group 2 has
  // 2 * 8 = 16 output channels, and W0, here 32, plays no part.
  const int64_t M = g * w->shape[1];
  if (Count(k) != M) return 0;
  std::vector<float> bias;
  if (!MergedBias(s, t, *k, M, &bias)) return CopyFirst(s);
  Node node =
      WithBias(s, s.AddInitializer("__diruv_folded_transpose_bias_", Tensor({M}, std::move(bias))));
  node.op_type = "ConvTranspose";
  node.name = FusedName(t, "_bias", "fused_convtranspose_channel_bias");
  node.outputs = a->outputs;
  s.out.push_back(std::move(node));
  return 2;
}

size_t TryConvChannelBiasIdentity(ChainScan& s) {
  const Node* a = nullptr;
  const Tensor* k = nullptr;
  int64_t M = 0;
  const Node* d = s.Next(2);
  // The order of these tests matters: MatchChannelAdd fills a, k and M, which the tests after it
  // read.
  if (d == nullptr || !MatchChannelAdd(s, "Conv", &a, &k, &M, false) || a->outputs.size() != 1 ||
      !s.Private(a->outputs[0]) || d->op_type != "Identity" || d->inputs.size() != 1 ||
      d->inputs[0] != a->outputs[0] || !IsChannelConstant(k, M)) {
    return 0;
  }
  std::vector<float> bias;
  if (!MergedBias(s, s.First(), *k, M, &bias)) return CopyFirst(s);
  Node node =
      WithBias(s, s.AddInitializer("__diruv_folded_channel_bias_", Tensor({M}, std::move(bias))));
  node.op_type = "Conv";
  node.name = "fused_conv_channel_bias";
  // The node takes the Identity's output name, so the Add and the Identity both vanish without
  // touching any reader.
  node.outputs = d->outputs;
  s.out.push_back(std::move(node));
  return 3;
}

}  // namespace tavix::detail
