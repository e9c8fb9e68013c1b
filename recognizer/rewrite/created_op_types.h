// Every op type a rewrite pass may write into a graph, fused or plain. The operators' dispatch
// must run each one (or, for "FusedQkvSplit", the executors do); a pass that starts making
// another type adds it here, and the dispatch test then asks for its row.
#pragma once

#include <string_view>

namespace tavix::detail {

inline constexpr std::string_view kCreatedOpTypes[] = {
    "Add",
    "Conv",
    "ConvTranspose",
    "HardSigmoid",
    "Identity",
    "Mul",
    "FusedBatchNormGelu",
    "FusedBatchNormHardSwish",
    "FusedBatchNormSwish",
    "FusedBatchNormSwishAdd",
    "FusedConcatConv",
    "FusedConcatConvDualTranspose",
    "FusedConcatConvRelu",
    "FusedConvChannelBias",
    "FusedConvGelu",
    "FusedConvHardSigmoid",
    "FusedConvHardSwish",
    "FusedConvMaxPoolConcat",
    "FusedConvRelu",
    "FusedConvSigmoid",
    "FusedConvSwish",
    "FusedConvTranspose2x2Add",
    "FusedConvTransposeChain",
    "FusedConvTransposeRelu",
    "FusedConvTransposeSigmoid",
    "FusedDepthwiseExpandGeluProjectAdd",
    "FusedDepthwiseHardSwish",
    "FusedDepthwisePointwiseConv",
    "FusedDepthwisePointwiseConvGelu",
    "FusedDepthwisePointwiseConvHardSwish",
    "FusedDepthwisePointwiseConvRelu",
    "FusedExpandGeluProjectAdd",
    "FusedGelu",
    "FusedHardSwish",
    "FusedLayerNorm",
    "FusedMatMulBias",
    "FusedMatMulBiasSwish",
    "FusedMaxPoolConcat",
    "FusedMaxPoolConcatConv",
    "FusedMaxPoolConcatConvRelu",
    "FusedNearestResizeAdd",
    "FusedPointwiseConvAdd",
    "FusedPointwiseConvAddRelu",
    "FusedPointwiseConvAddSwish",
    "FusedPointwiseDepthwiseConv",
    "FusedPointwiseDepthwiseConvRelu",
    "FusedQkvSlice",
    "FusedQkvSplit",
    "FusedSEGateMul",
    "FusedScaleShift",
};

}  // namespace tavix::detail
