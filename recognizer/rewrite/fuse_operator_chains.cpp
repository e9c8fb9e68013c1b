// The main fusion pass: one forward scan that tries the pattern families of chain_patterns.h at
// every position in a fixed order, the longer chain first where chains share their head, and
// takes the first that matches. The pipeline runs it twice, so chains whose head the first run
// fused are fused in the second.
#include "recognizer/rewrite/chain_patterns.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {

// Disable switches count by presence and not by value: setting one to "0" still turns its fusion
// off, as the switched-off gate case of the test table expects.
ChainSwitches ChainSwitches::Read() {
  using kernels::SwitchPresent;
  namespace sw = kernels::switches;
  ChainSwitches s;
  s.se_gate = !SwitchPresent(sw::kDisableSeGateFusion);
  s.se_gate_any_channels = SwitchPresent(sw::kEnableSeGateFusion);
  // A whole number from 1 to 65536 is used as it stands; "0", "65537", "16x" or an empty value
  // falls back to 32.
  s.se_gate_min_channels =
      kernels::SwitchWholeInt(sw::kSeGateFusionMinChannels, 1, 65536).value_or(32);
  s.depthwise_pointwise = !SwitchPresent(sw::kDisableDepthwisePointwiseFusion);
  s.pointwise_add_swish = !SwitchPresent(sw::kDisablePointwiseAddSwishFusion);
  s.maxpool_concat = !SwitchPresent(sw::kDisableMaxpoolConcatFusion);
  s.maxpool_concat_conv = !SwitchPresent(sw::kDisableMaxpoolConcatConv);
  s.conv_maxpool_concat = !SwitchPresent(sw::kDisableConvMaxpoolConcat);
  s.concat_conv = !SwitchPresent(sw::kDisableConcatConv);
  s.conv_gelu = !SwitchPresent(sw::kDisableConvGeluFusion);
  s.convtranspose_act = !SwitchPresent(sw::kDisableConvtransposeActFusion);
  s.folded_channel_bias = !SwitchPresent(sw::kDisableFoldedChannelBias);
  s.bn_swish_add = !SwitchPresent(sw::kDisableBnSwishAddFusion);
  return s;
}

void FuseOperatorChains(Graph& graph) {
  const ChainSwitches sw = ChainSwitches::Read();
  ChainScan scan(graph);
  scan.Run([&sw](ChainScan& s) -> size_t {
    size_t n = 0;
    // A matcher returns how many nodes it replaced, or 0 for no match, so the assignment in the
    // condition both tests the result and keeps it for the return.
    if (sw.se_gate && (n = TrySeGate(s, sw))) return n;
    if ((n = TryConvBatchNorm(s))) return n;
    if (sw.depthwise_pointwise && (n = TryDepthwisePointwise(s))) return n;
    if ((n = TryMatMulBiasSwish(s))) return n;
    if ((n = TryMatMulBias(s))) return n;
    if ((n = TryLayerNorm(s))) return n;
    if (sw.pointwise_add_swish && (n = TryPointwiseConvAddSwish(s))) return n;
    if ((n = TryPointwiseConvAddRelu(s))) return n;
    if ((n = TryPointwiseConvAdd(s))) return n;
    // The residual matchers above share the Conv + Add head but leave a constant addend alone; it
    // gets here and is folded into the bias.
    if ((n = TryConvChannelBias(s))) return n;
    if (sw.maxpool_concat && (n = TryMaxPoolConcat(s, sw))) return n;
    if (sw.concat_conv && (n = TryConcatConv(s))) return n;
    if (sw.conv_gelu && (n = TryConvGelu(s))) return n;
    if ((n = TryConvRelu(s))) return n;
    if (sw.convtranspose_act && (n = TryConvTransposeActivation(s))) return n;
    // A swish chain also begins with Conv and Sigmoid. It gets past this line because its
    // convolution output has a second reader, the Mul.
    if ((n = TryConvGate(s))) return n;
    // This switch governs the hard-swish fusion of a convolution. With it set, the convolution
    // stays plain and TryHardSwish still joins the HardSigmoid and the Mul.
    if (sw.folded_channel_bias && (n = TryConvHardSwish(s))) return n;
    if ((n = TryConvSwish(s))) return n;
    if ((n = TryBatchNormSwish(s))) return n;
    if ((n = TryBatchNormHardSwish(s))) return n;
    if ((n = TryConvTransposeChannelBias(s))) return n;
    if ((n = TryNearestResizeAdd(s))) return n;
    if ((n = TryBatchNormGelu(s))) return n;
    if (sw.bn_swish_add && (n = TryBatchNormSwishAdd(s))) return n;
    if ((n = TryConvChannelBiasIdentity(s))) return n;
    if ((n = TryInverseTransposes(s))) return n;
    if ((n = TryErfGelu(s))) return n;
    if ((n = TryHardSwish(s))) return n;
    return TryScaleShift(s);
  });
}

}  // namespace tavix::detail
