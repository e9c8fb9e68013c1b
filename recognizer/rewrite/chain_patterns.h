// The patterns of the main fusion pass, by family, and the switches they read. Each Try* tests
// the chain that starts at the scan's position and answers the nodes it consumed (0: no match,
// nothing changed). The order in which FuseOperatorChains tries them is its own.
#pragma once

#include "recognizer/rewrite/chain_scan.h"

namespace tavix::detail {

// Read once at the start of each run (that is, per model load).
struct ChainSwitches {
  bool se_gate = true;
  bool se_gate_any_channels = false;
  long se_gate_min_channels = 32;
  bool depthwise_pointwise = true;
  bool pointwise_add_swish = true;
  bool maxpool_concat = true;
  bool maxpool_concat_conv = true;
  bool conv_maxpool_concat = true;
  bool concat_conv = true;
  bool conv_gelu = true;
  bool convtranspose_act = true;
  bool folded_channel_bias = true;
  bool bn_swish_add = true;

  static ChainSwitches Read();
};

// The 1x1 tests shared by several families.
bool IsPointwiseBiasConv(const ChainScan& s, const Node& node);
bool IsPlainPointwise(const ChainScan& s, const Node& node);

// Squeeze-excitation, depthwise-separable and residual pointwise fusions.
size_t TrySeGate(ChainScan& s, const ChainSwitches& sw);
size_t TryDepthwisePointwise(ChainScan& s);
size_t TryPointwiseConvAddSwish(ChainScan& s);
size_t TryPointwiseConvAddRelu(ChainScan& s);
size_t TryPointwiseConvAdd(ChainScan& s);

// Weight and bias folding.
size_t TryConvBatchNorm(ChainScan& s);
size_t TryConvChannelBias(ChainScan& s);
size_t TryConvTransposeChannelBias(ChainScan& s);
size_t TryConvChannelBiasIdentity(ChainScan& s);

// BatchNormalization with its activation.
size_t TryBatchNormSwish(ChainScan& s);
size_t TryBatchNormHardSwish(ChainScan& s);
size_t TryBatchNormGelu(ChainScan& s);
size_t TryBatchNormSwishAdd(ChainScan& s);

// Convolution with its activation.
size_t TryConvGelu(ChainScan& s);
size_t TryConvRelu(ChainScan& s);
size_t TryConvTransposeActivation(ChainScan& s);
size_t TryConvGate(ChainScan& s);
size_t TryConvHardSwish(ChainScan& s);
size_t TryConvSwish(ChainScan& s);

// Pooling and concatenation.
size_t TryMaxPoolConcat(ChainScan& s, const ChainSwitches& sw);
size_t TryConcatConv(ChainScan& s);

// Matrix products and layer normalisation.
size_t TryMatMulBiasSwish(ChainScan& s);
size_t TryMatMulBias(ChainScan& s);
size_t TryLayerNorm(ChainScan& s);

// Element-wise chains.
size_t TryNearestResizeAdd(ChainScan& s);
size_t TryInverseTransposes(ChainScan& s);
size_t TryErfGelu(ChainScan& s);
size_t TryHardSwish(ChainScan& s);
size_t TryScaleShift(ChainScan& s);

}  // namespace tavix::detail
