/*
 * Turns environment variables into answers for the kernels: whether a variable exists, its raw
 * text, or an integer parsed from it. A caller passes a Switch descriptor, one of the readers
 * looks its name up with getenv, and the integer readers hand the text on to one of two parsers, a
 * strict one and an atoi-like one. Nothing is cached here, so each call asks the environment
 * afresh, and a caller that wants one answer per process or thread has to keep it itself. The
 * pointer table is separate from that path and only serves code that wants to walk over the
 * switches.
 */
#include "recognizer/runtime/switches.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tavix::detail::kernels {
namespace {

// Holds pointers rather than copies. The descriptors are inline constexpr variables, so each has
// one address across the whole program, and an entry can be matched to a switch by address as well
// as by name. The readers never look in this table: they work from the Switch they are given, so
// an entry here changes what AllSwitches reports and not how a variable is read.
constexpr const Switch* kTable[] = {
    &switches::kForceIsa,
    &switches::kDisableAvx512,
    &switches::kBenchThreads,
    &switches::kOverflowThreads,
    &switches::kDisableParallelSpin,
    &switches::kParallelSpinUs,
    &switches::kParallelRunSpinUs,
    &switches::kParallelChunksPerThread,
    &switches::kDisableParallelOverflow,
    &switches::kDisableActivationPool,
    &switches::kActivationPoolMaxMb,
    &switches::kDisableSigmoidPf,
    &switches::kDisableAvx512BroadcastParallel,
    &switches::kConvParallelMinWork,
    &switches::kDumpFusedOps,
    &switches::kDumpFusedNodes,
    &switches::kDumpGraph,
    &switches::kGpuReplayStats,
    &switches::kDumpShapes,
    &switches::kDisableConvtransposePlaneAct,
    &switches::kDisableMatmulBatchFold,
    &switches::kDisableIm2colRuns,
    &switches::kDisableSmallConvGemm,
    &switches::kDisableFusedConvRelu,
    &switches::kDisableConvBatch,
    &switches::kDisableConvAffineChain,
    &switches::kDisableUpsamplingHeadChain,
    &switches::kDisableAveragePool3x2Fastpath,
    &switches::kDisableQkvTransposeFastpath,
    &switches::kDisableFusedTerminalCtc,
    &switches::kDisableResize2xAddSimd,
    &switches::kDisableAvx2GemmAcc2,
    &switches::kDisableAvx2GemmAcc6,
    &switches::kDisableAvx512GemmAcc4,
    &switches::kDisableAvx512GemmAcc2,
    &switches::kEnableAvx512Gemm4Row,
    &switches::kDisableAvx512Gemm16Narrow,
    &switches::kDisableAvx512Gemm8Narrow,
    &switches::kDisableAvx512Gemm4Narrow,
    &switches::kDisableAvx512TransposeRowpf,
    &switches::kDisableAvx2TransposeRowpf,
    &switches::kEnableAvx512Transpose2x2Tile4,
    &switches::kDisableAvx512Transpose2x2Tile4,
    &switches::kDisableAvx512CtChain,
    &switches::kEnableAvx512TransposeSigmoid,
    &switches::kDisableAvx512TransposeSigmoid,
    &switches::kEnableAvx512Sigmoid,
    &switches::kDisableAvx512Sigmoid,
    &switches::kEnableAvx2Sigmoid,
    &switches::kDisableAvx2Sigmoid,
    &switches::kEnableAvx512TransposeAcc,
    &switches::kDisableAvx512TransposeAcc,
    &switches::kDisableAvx2TransposeAcc,
    &switches::kDisableExactGeluSimd,
    &switches::kDisableLayerNormSimd,
    &switches::kDisableDbMaskSimd,
    &switches::kDisableAvgpoolSimd,
    &switches::kDisableAvx2SePf,
    &switches::kEnableAvx512MaxpoolTinyParallel,
    &switches::kDisableMaxpoolValidSimd,
    &switches::kDisableCpuDetStem,
    &switches::kImgNoAvx2,
    &switches::kImgWarpUf,
    &switches::kImgThreads,
    &switches::kDisableRecLpt,
    &switches::kDisableInnerParallelismCap,
    &switches::kReclaimHeap,
    &switches::kProfileE2e,
    &switches::kVulkanPreferDiscrete,
    &switches::kEnableVulkanConcat2,
    &switches::kGpuConstantCacheMb,
    &switches::kGpuReclaimTransient,
    &switches::kGpuOnlyReclaimTransient,
    &switches::kEnableHybridGpuGraph,
    &switches::kHybridTrace,
    &switches::kDisableVulkanRgbStem,
    &switches::kDisableVulkanRgbConv012,
    &switches::kDisableVulkanRgbConv,
    &switches::kDisableVulkanGemmCtc,
    &switches::kEnableGpuRgbInGraph,
    &switches::kDisableGpuRgbInGraph,
    &switches::kDisableGpuKeepPageRgb,
    &switches::kDisableGpuResizeIntoReplay,
    &switches::kDisableGpuBatchReplay,
    &switches::kGpuOnlyTrace,
    &switches::kGpuOnlySegmentNodes,
    &switches::kDeviceDbPostprocess,
    &switches::kMetalDeviceDbPostprocess,
    &switches::kEnableGpuRecWidthBatch,
    &switches::kDisableGpuRecWidthBatch,
    &switches::kEnableGpuRecPadMax,
    &switches::kDisableGpuRecPadMax,
    &switches::kGpuRecWidthBatchMax,
    &switches::kGpuRecWidthBatchRatio,
    &switches::kTraceOcrCropResult,
    &switches::kRecFast,
    &switches::kDisableRecWidthAlign,
    &switches::kRecWidthAlign,
    &switches::kRecFastNoMin,
    &switches::kVeskDebugAlloc,
    &switches::kVeskInt8Isa,
    &switches::kVeskProfile,
    &switches::kVeskProfileFine,
    &switches::kVeskNoFuse,
    &switches::kVeskDump,
    &switches::kLiteDump,
    &switches::kVeskInt8,
    &switches::kVeskWino,
    &switches::kLiteProf,
    &switches::kVeskBoxRound,
    &switches::kLitePipeline,
    &switches::kLiteBucket,
    &switches::kApproxGelu,
    &switches::kDisableApproxGeluSimd,
    &switches::kEnablePointwiseDepthwise,
    &switches::kDisablePointwiseDepthwise,
    &switches::kDisableResidualPointwiseBatch,
    &switches::kEnableAvx512DwpwFused,
    &switches::kEnableAvx512RecDwpw3,
    &switches::kDisableAvx512RecDwpw3,
    &switches::kDisableSeGateFusion,
    &switches::kEnableSeGateFusion,
    &switches::kSeGateFusionMinChannels,
    &switches::kDisableSeResidualFusion,
    &switches::kDisableDepthwisePointwiseFusion,
    &switches::kDisableDepthwisePointwiseNobias,
    &switches::kDisablePointwiseAddSwishFusion,
    &switches::kDisableMaxpoolConcatFusion,
    &switches::kDisableMaxpoolConcatConv,
    &switches::kDisableConvMaxpoolConcat,
    &switches::kDisableConcatConv,
    &switches::kDisableConvGeluFusion,
    &switches::kDisableConvtransposeActFusion,
    &switches::kDisableFoldedChannelBias,
    &switches::kDisableBnSwishAddFusion,
    &switches::kDisableQkvSliceFusion,
    &switches::kEnableConcatDualTranspose,
    &switches::kDisableConcatDualTranspose,
    &switches::kEnableConvtransposeChain,
    &switches::kDisableConvtransposeChain,
    &switches::kDisableConvBnHswish,
    &switches::kDisableExpandGeluProject,
    &switches::kDisableDepthwiseExpandGelu,
    &switches::kEnableDepthwiseExpandGelu,
    &switches::kDwExpandMinGroup,
    &switches::kDisableDepthwisePointwiseActFusion,
    &switches::kDisableDepthwisePointwiseGeluFusion,
    &switches::kDisableAveragePool3x2Inplace,
    &switches::kDisableBatchnormInplace,
    &switches::kDisableCtcLayernormInplace,
    &switches::kDisableBnSwishInplace,
    &switches::kProfile,
    &switches::kCpuCheckpoint,
    &switches::kDumpTensorFile,
    &switches::kDisableDetStemTail,
    &switches::kEnableConvWave,
    &switches::kDisableAvx512Dwpw5Fused,
    &switches::kDisableAvx2Dwpw5Fused,
    &switches::kDisableAvx512DwpwFused,
    &switches::kDisableConvWave,
    &switches::kFusedTerminalCtcTileRows,
    &switches::kEnableCtcVocabBlock,
    &switches::kDisableCtcVocabBlock,
    &switches::kDisableCtcPackedB,
    &switches::kDisableCtcVocabSplit,
    &switches::kDisableCtcPackedFullM,
    &switches::kDisableCtcOnline,
    &switches::kDisableAvx2CtcOnline,
    &switches::kDisableFusedBnGelu,
    &switches::kDisableAvx512Stride2Packed,
    &switches::kDisableRgbStride2,
    &switches::kDisableAvx512RgbTile16,
    &switches::kDisableAvx512RgbRowPf,
    &switches::kDisableAvx512Stride2BatchTile4,
    &switches::kDisableAvx512ConcatSplit,
    &switches::kDisableAvx512ConcatRowPf,
    &switches::kEnableAvx512ConcatOnepass,
    &switches::kDisableAvx512ConcatOnepass,
    &switches::kDisableAvx512ConcatOc16,
    &switches::kDisableAvx512ConcatFusedRelu,
    &switches::kEnableAvx512ConcatRow4,
    &switches::kDisableAvx512ConcatRow4,
    &switches::kDisableAvx512ConcatRow2,
    &switches::kDisableAvx512ConcatS2RowPf,
    &switches::kEnableAvx512ConcatTile8,
    &switches::kDisableAvx512ConcatTile8,
    &switches::kDisableAvx512ConcatTapPack,
    &switches::kDisableAvx512ConcatWpackCache,
    &switches::kDisableAvx512ConcatNamed,
    &switches::kEnableAvx512ConcatDualrow,
    &switches::kDisableAvx512ConcatDualrow,
    &switches::kDisableAvx512MaskTail,
    // GPU-only executor
    &switches::kEnableGpuGraphReplay,
    &switches::kDisableGpuGraphReplay,
    &switches::kEnableGpuReplayLru,
    &switches::kDisableGpuReplayLru,
    &switches::kTraceGpuReplay,
    &switches::kGpuProfile,
    &switches::kGpuOnlyCheckpoint,
    &switches::kGpuOnlyStopAtCheckpoint,
    &switches::kDisableGpuTailSegmentBoundary,
    &switches::kDisableGpuFuseCtcGraph,
    &switches::kEnableVulkanFusedDwpw,
    &switches::kDisableVulkanFusedDwpw,
    &switches::kGpuFusePointwiseGelu,
    &switches::kDisableGpuFuseRecGelu,
    &switches::kEnableVulkanExpandProject,
    &switches::kDisableVulkanExpandProject,
    &switches::kDisableVulkanFpnFusion,
    &switches::kGpuOnlyFpnSplit,
    &switches::kDisableGpuFuseConvTransposeAct,
    &switches::kGpuTailGeneric,
    // The 1x1 convolution drivers and kernels.
    &switches::kDisableAvx512Pointwise16,
    &switches::kEnableAvx512Pointwise16Oc32,
    &switches::kDisableAvx512Pointwise16Oc32,
    &switches::kDisableAvx512Pointwise16Plane1536,
    &switches::kDisableAvx512Pointwise16Narrow,
    &switches::kDisableAvx512Pointwise16Tiny,
    &switches::kDisableAvx512Pointwise8,
    &switches::kDisableAvx512Pointwise8Rec,
    &switches::kDisableAvx512Pointwise8Ic16,
    &switches::kDisableAvx512PointwiseRelu8Det,
    &switches::kEnableAvx512PointwiseRelu8,
    &switches::kDisableAvx512PointwiseRelu8,
    &switches::kEnableAvx512RecPwSerial,
    &switches::kDisableAvx512RecPwSerial,
    &switches::kEnableAvx512Pointwise16G4,
    &switches::kDisableAvx512Pointwise16G4,
    &switches::kEnableAvx512Pointwise16Spatial,
    &switches::kDisableAvx512Pointwise16Spatial,
    &switches::kEnableAvx512Pointwise16Block,
    &switches::kDisableAvx512Pointwise16Block,
    &switches::kEnableAvx512Pointwise16Serial,
    &switches::kDisableAvx512Pointwise16Serial,
    &switches::kDisableAvx2PointwiseSpatial,
    &switches::kEnableAvx512Pw16Named,
    &switches::kDisableAvx512Pw16Named,
    &switches::kDisableAvx512Pw16TapPack,
    &switches::kEnableAvx512Pw16Ic2,
    &switches::kDisableAvx512Pw16Ic2,
    &switches::kDisablePwPack,
};

}  // namespace

// The array's length is deduced from its initialiser and carried by the span, so adding an entry
// needs no count to be updated. The array has static storage, which keeps the view valid for the
// life of the program.
std::span<const Switch* const> AllSwitches() { return kTable; }

// Only existence is tested, so DIRUV_DISABLE_AVX512=0 counts as present just as =1 does; unsetting
// the variable is the way to take it back. The rhythm and value fields of the descriptor are not
// consulted here or in the other readers, so picking the reader that fits the declared kind is up
// to the caller.
bool SwitchPresent(const Switch& s) { return std::getenv(s.name) != nullptr; }

// DISABLE wins when both are present, and with neither set the answer is false. The two
// descriptors have the same type, so swapping the arguments compiles and silently reverses the
// meaning.
bool SwitchOptIn(const Switch& enable, const Switch& disable) {
  return SwitchPresent(enable) && !SwitchPresent(disable);
}

// The default is on: an unset variable gives true, and a present one gives false even if its value
// is empty or "0".
bool SwitchOptOut(const Switch& disable) { return !SwitchPresent(disable); }

// The returned pointer refers to storage owned by the environment. Callers must not free or write
// to it, and should parse or copy it before anything changes the environment, since setenv or
// putenv may invalidate it.
const char* SwitchText(const Switch& s) { return std::getenv(s.name); }

// Null gives nullopt, so an unset variable can be passed straight in. With the range 1 to 65536, "
// +64" yields 64, while "64k", "64 " and "0" all yield nullopt. The caller cannot tell these
// failures apart and simply falls back to its default.
std::optional<long> ParseWholeInt(const char* text, long lo, long hi) {
  if (text == nullptr) return std::nullopt;
  // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE from earlier
  // code would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Each test catches a different case. An empty string leaves end at text while *end is already
  // the terminator, so only the first test stops it from passing as 0. The second rejects trailing
  // characters, blanks included. The third rejects overflow, where strtol returns LONG_MAX or
  // LONG_MIN, which could otherwise pass a range that reaches those limits.
  if (end == text || *end != '\0' || errno == ERANGE) return std::nullopt;
  // Both bounds are inclusive.
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

// Lenient counterpart of ParseWholeInt: "8x" gives 8, and "abc", an empty string and null all give
// 0, so a result of 0 does not show that a zero was written.
long ParseLeadingInt(const char* text) {
  if (text == nullptr) return 0;
  // atoi's result is undefined beyond the int range; strtol saturates, which keeps a huge value
  // out of range for every caller instead of wrapping into it.
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  // Where long is wider than int, strtol can return values that do not fit an int. Clamping makes
  // "4294967297" come back as INT_MAX, where narrowing it to 32 bits would give 1. Where the two
  // types have the same width, strtol has already saturated at these limits.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

std::optional<long> SwitchWholeInt(const Switch& s, long lo, long hi) {
  // An unset variable arrives as null and leaves as nullopt, so no separate check is needed here.
  return ParseWholeInt(SwitchText(s), lo, hi);
}

std::optional<long> SwitchLeadingInt(const Switch& s) {
  const char* text = SwitchText(s);
  // The check has to come before parsing, because ParseLeadingInt turns null into 0 and an unset
  // variable would then look the same as one set to "0".
  if (text == nullptr) return std::nullopt;
  return ParseLeadingInt(text);
}

}  // namespace tavix::detail::kernels
