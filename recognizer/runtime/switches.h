// Every DIRUV_ environment switch the engine reads, in one table, with when it is read and how
// its value is parsed; the readers below are the only place the environment is read. A switch
// read once per process keeps its answer in a function-local static where it is used, so a test
// of another value runs the test program again with that environment instead of resetting it.
#pragma once

#include <optional>
#include <span>

namespace tavix::detail::kernels {

enum class ReadRhythm {
  kOncePerProcess,  // at the first use; later changes of the environment are not seen
  kOncePerThread,   // at a thread's first use
  kPerModel,        // when a model or engine is made or released
  kPerCall,         // at every call of the code that uses it
};

enum class SwitchValue {
  kPresence,    // set or not, whatever its value (the empty value included)
  kWholeInt,    // the whole value a base-10 integer in the caller's range (ParseWholeInt)
  kLeadingInt,  // the leading integer as atoi reads it (ParseLeadingInt)
  kText,        // the raw text, for a parser of the caller's (named in the table)
};

struct Switch {
  const char* name;
  ReadRhythm rhythm;
  SwitchValue value;
};

namespace switches {
// Narrows the kernels to one instruction set (ParseForceIsa).
inline constexpr Switch kForceIsa{"DIRUV_FORCE_ISA", ReadRhythm::kOncePerProcess,
                                  SwitchValue::kText};
// No AVX-512 kernels.
inline constexpr Switch kDisableAvx512{"DIRUV_DISABLE_AVX512", ReadRhythm::kOncePerProcess,
                                       SwitchValue::kPresence};
// The kernel worker count (KernelThreadCountFrom; the recogniser's inner cap reads it whole).
inline constexpr Switch kBenchThreads{"DIRUV_BENCH_THREADS", ReadRhythm::kPerCall,
                                      SwitchValue::kText};
// The overflow pool's thread count (OverflowThreadCountFrom).
inline constexpr Switch kOverflowThreads{"DIRUV_OVERFLOW_THREADS", ReadRhythm::kPerCall,
                                         SwitchValue::kText};
// Pool workers sleep at once instead of spinning.
inline constexpr Switch kDisableParallelSpin{"DIRUV_DISABLE_PARALLEL_SPIN",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The workers' spin time (ParallelSpinMicrosFrom).
inline constexpr Switch kParallelSpinUs{"DIRUV_PARALLEL_SPIN_US", ReadRhythm::kOncePerProcess,
                                        SwitchValue::kText};
// The workers' spin while a graph run is open (RunSpinMicrosFrom).
inline constexpr Switch kParallelRunSpinUs{"DIRUV_PARALLEL_RUN_SPIN_US",
                                           ReadRhythm::kOncePerProcess, SwitchValue::kText};
// Chunks per worker of a split (ChunksPerThreadFrom).
inline constexpr Switch kParallelChunksPerThread{"DIRUV_PARALLEL_CHUNKS_PER_THREAD",
                                                 ReadRhythm::kOncePerProcess, SwitchValue::kText};
// No overflow pool for nested splits.
inline constexpr Switch kDisableParallelOverflow{
    "DIRUV_DISABLE_PARALLEL_OVERFLOW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Tensors free their buffers at once.
inline constexpr Switch kDisableActivationPool{"DIRUV_DISABLE_ACTIVATION_POOL",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The activation pool's budget (ActivationPoolBudgetFloats).
inline constexpr Switch kActivationPoolMaxMb{"DIRUV_ACTIVATION_POOL_MAX_MB",
                                             ReadRhythm::kOncePerThread, SwitchValue::kText};
// Sigmoid runs unsplit.
inline constexpr Switch kDisableSigmoidPf{"DIRUV_DISABLE_SIGMOID_PF", ReadRhythm::kOncePerProcess,
                                          SwitchValue::kPresence};
// BinaryBroadcastRightInplace runs unsplit.
inline constexpr Switch kDisableAvx512BroadcastParallel{
    "DIRUV_DISABLE_AVX512_BROADCAST_PARALLEL", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The convolutions' split threshold (a whole number above 0, else 4,000,000).
inline constexpr Switch kConvParallelMinWork{"DIRUV_CONV_PARALLEL_MIN_WORK",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kWholeInt};
// Prints the rewritten graph's op-type summary.
inline constexpr Switch kDumpFusedOps{"DIRUV_DUMP_FUSED_OPS", ReadRhythm::kPerModel,
                                      SwitchValue::kPresence};
// Adds one line per node to that summary.
inline constexpr Switch kDumpFusedNodes{"DIRUV_DUMP_FUSED_NODES", ReadRhythm::kPerModel,
                                        SwitchValue::kPresence};
// The file the analysed graph is written to.
inline constexpr Switch kDumpGraph{"DIRUV_DUMP_GRAPH", ReadRhythm::kPerModel, SwitchValue::kText};
// Prints the GPU replay counters when a model goes.
inline constexpr Switch kGpuReplayStats{"DIRUV_GPU_REPLAY_STATS", ReadRhythm::kPerModel,
                                        SwitchValue::kPresence};
// Prints the shapes of convolutions and concatenations.
inline constexpr Switch kDumpShapes{"DIRUV_DUMP_SHAPES", ReadRhythm::kPerCall,
                                    SwitchValue::kPresence};
// Transposed convolutions apply their activation apart.
inline constexpr Switch kDisableConvtransposePlaneAct{
    "DIRUV_DISABLE_CONVTRANSPOSE_PLANE_ACT", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Batched MatMul is not folded into one product.
inline constexpr Switch kDisableMatmulBatchFold{
    "DIRUV_DISABLE_MATMUL_BATCH_FOLD", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The small-convolution gather copies value by value.
inline constexpr Switch kDisableIm2colRuns{"DIRUV_DISABLE_IM2COL_RUNS", ReadRhythm::kOncePerProcess,
                                           SwitchValue::kPresence};
// No im2col product for small convolutions.
inline constexpr Switch kDisableSmallConvGemm{"DIRUV_DISABLE_SMALL_CONV_GEMM",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Conv applies its ReLU apart.
inline constexpr Switch kDisableFusedConvRelu{"DIRUV_DISABLE_FUSED_CONV_RELU", ReadRhythm::kPerCall,
                                              SwitchValue::kPresence};
// Conv runs image by image.
inline constexpr Switch kDisableConvBatch{"DIRUV_DISABLE_CONV_BATCH", ReadRhythm::kPerCall,
                                          SwitchValue::kPresence};
// A convolution's affine-HardSwish chain runs as a pass of its own after it.
inline constexpr Switch kDisableConvAffineChain{
    "DIRUV_DISABLE_CONV_AFFINE_CHAIN", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The detector head's two upsamplings, with the normalisation and ReLU between them, run as four
// nodes, the first upsampling's result written out whole.
inline constexpr Switch kDisableUpsamplingHeadChain{
    "DIRUV_DISABLE_UPSAMPLING_HEAD_CHAIN", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No fixed 3x2 average pool.
inline constexpr Switch kDisableAveragePool3x2Fastpath{
    "DIRUV_DISABLE_AVERAGE_POOL3X2_FASTPATH", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No attention transpose shortcut.
inline constexpr Switch kDisableQkvTransposeFastpath{
    "DIRUV_DISABLE_QKV_TRANSPOSE_FASTPATH", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The recogniser's last product and top-1 run apart.
inline constexpr Switch kDisableFusedTerminalCtc{"DIRUV_DISABLE_FUSED_TERMINAL_CTC",
                                                 ReadRhythm::kPerCall, SwitchValue::kPresence};
// The 2x upsampling with its skip addition in the scalar loop, on the calling thread.
inline constexpr Switch kDisableResize2xAddSimd{"DIRUV_DISABLE_RESIZE2X_ADD_SIMD",
                                                ReadRhythm::kPerCall, SwitchValue::kPresence};
// The AVX2 accumulating product without its 2-row (and so its 6-row) tiles.
inline constexpr Switch kDisableAvx2GemmAcc2{"DIRUV_DISABLE_AVX2_GEMM_ACC2",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX2 accumulating product without its 6-row tiles.
inline constexpr Switch kDisableAvx2GemmAcc6{"DIRUV_DISABLE_AVX2_GEMM_ACC6",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 accumulating product without its 4-row tiles.
inline constexpr Switch kDisableAvx512GemmAcc4{"DIRUV_DISABLE_AVX512_GEMM_ACC4",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 accumulating product without its 2-row (and so its 4-row) tiles.
inline constexpr Switch kDisableAvx512GemmAcc2{"DIRUV_DISABLE_AVX512_GEMM_ACC2",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// AVX-512 products in 4-row tiles of 64 columns in place of the narrow tiles.
inline constexpr Switch kEnableAvx512Gemm4Row{"DIRUV_ENABLE_AVX512_GEMM4ROW",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// AVX-512 products without the 16-row tiles of 16 columns.
inline constexpr Switch kDisableAvx512Gemm16Narrow{
    "DIRUV_DISABLE_AVX512_GEMM16NARROW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// AVX-512 products without the 8-row tiles of 32 columns.
inline constexpr Switch kDisableAvx512Gemm8Narrow{
    "DIRUV_DISABLE_AVX512_GEMM8NARROW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// AVX-512 products without the 4-row tiles of 32 columns.
inline constexpr Switch kDisableAvx512Gemm4Narrow{
    "DIRUV_DISABLE_AVX512_GEMM4NARROW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The transposed convolutions' row split for one output channel, AVX-512 and AVX2.
inline constexpr Switch kDisableAvx512TransposeRowpf{"DIRUV_DISABLE_AVX512_TRANSPOSE_ROWPF",
                                                     ReadRhythm::kPerCall, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx2TransposeRowpf{"DIRUV_DISABLE_AVX2_TRANSPOSE_ROWPF",
                                                   ReadRhythm::kPerCall, SwitchValue::kPresence};
// AVX-512 transposed convolutions in blocks of four output channels (opt-in).
inline constexpr Switch kEnableAvx512Transpose2x2Tile4{
    "DIRUV_ENABLE_AVX512_TRANSPOSE2X2_TILE4", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Transpose2x2Tile4{
    "DIRUV_DISABLE_AVX512_TRANSPOSE2X2_TILE4", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 kernel of the 16-16-1 transposed-convolution chain.
inline constexpr Switch kDisableAvx512CtChain{"DIRUV_DISABLE_AVX512_CT_CHAIN",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The transposed convolutions' sigmoid through the vector kernels directly (opt-in).
inline constexpr Switch kEnableAvx512TransposeSigmoid{
    "DIRUV_ENABLE_AVX512_TRANSPOSE_SIGMOID", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512TransposeSigmoid{
    "DIRUV_DISABLE_AVX512_TRANSPOSE_SIGMOID", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The polynomial sigmoid of the Sigmoid driver (opt-in), AVX-512 and AVX2.
inline constexpr Switch kEnableAvx512Sigmoid{"DIRUV_ENABLE_AVX512_SIGMOID",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Sigmoid{"DIRUV_DISABLE_AVX512_SIGMOID",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kEnableAvx2Sigmoid{"DIRUV_ENABLE_AVX2_SIGMOID", ReadRhythm::kOncePerProcess,
                                           SwitchValue::kPresence};
inline constexpr Switch kDisableAvx2Sigmoid{"DIRUV_DISABLE_AVX2_SIGMOID",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The transposed convolutions' accumulation in registers: forced on (AVX-512) or off.
inline constexpr Switch kEnableAvx512TransposeAcc{
    "DIRUV_ENABLE_AVX512_TRANSPOSE_ACC", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512TransposeAcc{
    "DIRUV_DISABLE_AVX512_TRANSPOSE_ACC", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx2TransposeAcc{
    "DIRUV_DISABLE_AVX2_TRANSPOSE_ACC", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The exact GELU in the scalar loop on every instruction set.
inline constexpr Switch kDisableExactGeluSimd{"DIRUV_DISABLE_EXACT_GELU_SIMD",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The layer normalisation rows in the scalar loop on every instruction set.
inline constexpr Switch kDisableLayerNormSimd{"DIRUV_DISABLE_LAYERNORM_SIMD",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The detector mask in the scalar loops on every instruction set.
inline constexpr Switch kDisableDbMaskSimd{"DIRUV_DISABLE_DB_MASK_SIMD",
                                           ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 3x2 average pool in the scalar loop on every instruction set.
inline constexpr Switch kDisableAvgpoolSimd{"DIRUV_DISABLE_AVGPOOL_SIMD",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX2 spatial mean on the calling thread.
inline constexpr Switch kDisableAvx2SePf{"DIRUV_DISABLE_AVX2_SE_PF", ReadRhythm::kOncePerProcess,
                                         SwitchValue::kPresence};
// The same-size max pool splits from 262144 values instead of 1000000.
inline constexpr Switch kEnableAvx512MaxpoolTinyParallel{
    "DIRUV_ENABLE_AVX512_MAXPOOL_TINY_PARALLEL", ReadRhythm::kOncePerProcess,
    SwitchValue::kPresence};
// The valid max pool in the scalar loop on every instruction set.
inline constexpr Switch kDisableMaxpoolValidSimd{
    "DIRUV_DISABLE_MAXPOOL_VALID_SIMD", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No fused detector stem.
inline constexpr Switch kDisableCpuDetStem{"DIRUV_DISABLE_CPU_DET_STEM", ReadRhythm::kPerCall,
                                           SwitchValue::kPresence};
// The image operations' portable rows.
inline constexpr Switch kImgNoAvx2{"DIRUV_IMG_NO_AVX2", ReadRhythm::kPerCall,
                                   SwitchValue::kPresence};
// The affine warp's unroll count.
inline constexpr Switch kImgWarpUf{"DIRUV_IMG_WARP_UF", ReadRhythm::kPerCall,
                                   SwitchValue::kLeadingInt};
// The image operations' thread count.
inline constexpr Switch kImgThreads{"DIRUV_IMG_THREADS", ReadRhythm::kPerCall,
                                    SwitchValue::kLeadingInt};
// Recogniser batches in input order.
inline constexpr Switch kDisableRecLpt{"DIRUV_DISABLE_REC_LPT", ReadRhythm::kPerCall,
                                       SwitchValue::kPresence};
// No cap of the recogniser's inner threads.
inline constexpr Switch kDisableInnerParallelismCap{"DIRUV_DISABLE_INNER_PARALLELISM_CAP",
                                                    ReadRhythm::kPerCall, SwitchValue::kPresence};
// Returns freed heap after each run.
inline constexpr Switch kReclaimHeap{"DIRUV_RECLAIM_HEAP", ReadRhythm::kOncePerProcess,
                                     SwitchValue::kPresence};
// Prints the stage times of each run.
inline constexpr Switch kProfileE2e{"DIRUV_PROFILE_E2E", ReadRhythm::kPerCall,
                                    SwitchValue::kPresence};
// Part of the GPU configuration fingerprint.
inline constexpr Switch kVulkanPreferDiscrete{"DIRUV_VULKAN_PREFER_DISCRETE", ReadRhythm::kPerCall,
                                              SwitchValue::kText};
// Lets the concatenating convolution's offload gate take four unpooled inputs.
inline constexpr Switch kEnableVulkanConcat2{"DIRUV_ENABLE_VULKAN_CONCAT2", ReadRhythm::kPerCall,
                                             SwitchValue::kPresence};
// The GPU constant cache size (GpuConstantCacheBytes).
inline constexpr Switch kGpuConstantCacheMb{"DIRUV_GPU_CONSTANT_CACHE_MB", ReadRhythm::kPerModel,
                                            SwitchValue::kText};
// GPU transient memory reclaim (ReclaimTransientFrom).
inline constexpr Switch kGpuReclaimTransient{"DIRUV_GPU_RECLAIM_TRANSIENT", ReadRhythm::kPerModel,
                                             SwitchValue::kText};
// The same for the GPU-only backend.
inline constexpr Switch kGpuOnlyReclaimTransient{"DIRUV_GPU_ONLY_RECLAIM_TRANSIENT",
                                                 ReadRhythm::kPerModel, SwitchValue::kText};
// Hybrid GPU graph replay.
inline constexpr Switch kEnableHybridGpuGraph{"DIRUV_ENABLE_HYBRID_GPU_GRAPH",
                                              ReadRhythm::kPerModel, SwitchValue::kPresence};
// Hybrid traces: the stem admissions and the recogniser's CTC product gate.
inline constexpr Switch kHybridTrace{"DIRUV_HYBRID_TRACE", ReadRhythm::kPerCall,
                                     SwitchValue::kPresence};
// No device stem admissions: the whole stem, its first three convolutions, its first one.
inline constexpr Switch kDisableVulkanRgbStem{"DIRUV_DISABLE_VULKAN_RGB_STEM", ReadRhythm::kPerCall,
                                              SwitchValue::kPresence};
inline constexpr Switch kDisableVulkanRgbConv012{"DIRUV_DISABLE_VULKAN_RGB_CONV012",
                                                 ReadRhythm::kPerCall, SwitchValue::kPresence};
inline constexpr Switch kDisableVulkanRgbConv{"DIRUV_DISABLE_VULKAN_RGB_CONV", ReadRhythm::kPerCall,
                                              SwitchValue::kPresence};
// No device admission of the recogniser's terminal CTC product.
inline constexpr Switch kDisableVulkanGemmCtc{"DIRUV_DISABLE_VULKAN_GEMM_CTC", ReadRhythm::kPerCall,
                                              SwitchValue::kPresence};
// The GPU-only detector may take the page's RGB bytes into its graph (an opt-in pair).
inline constexpr Switch kEnableGpuRgbInGraph{"DIRUV_ENABLE_GPU_RGB_IN_GRAPH",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableGpuRgbInGraph{"DIRUV_DISABLE_GPU_RGB_IN_GRAPH",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The GPU-only page's RGB buffer is released after the detector front end.
inline constexpr Switch kDisableGpuKeepPageRgb{"DIRUV_DISABLE_GPU_KEEP_PAGE_RGB",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Device inputs are not taken from recorded replay graphs.
inline constexpr Switch kDisableGpuResizeIntoReplay{
    "DIRUV_DISABLE_GPU_RESIZE_INTO_REPLAY", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No grouped recogniser batch replay.
inline constexpr Switch kDisableGpuBatchReplay{"DIRUV_DISABLE_GPU_BATCH_REPLAY",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The GPU-only executor's node, segment and output lines, and the page's probability line.
inline constexpr Switch kGpuOnlyTrace{"DIRUV_GPU_ONLY_TRACE", ReadRhythm::kPerCall,
                                      SwitchValue::kPresence};
// Nodes per submitted segment of a GPU-only run (GpuOnlySegmentNodesFrom).
inline constexpr Switch kGpuOnlySegmentNodes{"DIRUV_GPU_ONLY_SEGMENT_NODES", ReadRhythm::kPerCall,
                                             SwitchValue::kText};
// The DB step of a GPU-only page runs on the device (either name).
inline constexpr Switch kDeviceDbPostprocess{"DIRUV_DEVICE_DB_POSTPROCESS",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kMetalDeviceDbPostprocess{
    "DIRUV_METAL_DEVICE_DB_POSTPROCESS", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// GPU-only recognition in padded width windows (an opt-in pair without the Metal backend).
inline constexpr Switch kEnableGpuRecWidthBatch{
    "DIRUV_ENABLE_GPU_REC_WIDTH_BATCH", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableGpuRecWidthBatch{
    "DIRUV_DISABLE_GPU_REC_WIDTH_BATCH", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Every GPU-only width bucket takes the page's widest natural width (an opt-in pair).
inline constexpr Switch kEnableGpuRecPadMax{"DIRUV_ENABLE_GPU_REC_PAD_MAX",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableGpuRecPadMax{"DIRUV_DISABLE_GPU_REC_PAD_MAX",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Most crops in one GPU-only width window (WidthWindowMaxFrom).
inline constexpr Switch kGpuRecWidthBatchMax{"DIRUV_GPU_REC_WIDTH_BATCH_MAX",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kText};
// Widest member of a width window against its first (WidthWindowRatioFrom).
inline constexpr Switch kGpuRecWidthBatchRatio{"DIRUV_GPU_REC_WIDTH_BATCH_RATIO",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kText};
// The result index whose crop and CTC rows the GPU-only recogniser traces (TraceCropResultFrom).
inline constexpr Switch kTraceOcrCropResult{"DIRUV_TRACE_OCR_CROP_RESULT",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kText};
// The recogniser's fast batching (ParseRecFast).
inline constexpr Switch kRecFast{"DIRUV_REC_FAST", ReadRhythm::kOncePerProcess, SwitchValue::kText};
// No width alignment of recogniser batches.
inline constexpr Switch kDisableRecWidthAlign{"DIRUV_DISABLE_REC_WIDTH_ALIGN",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The recogniser batches' width alignment (ParseRecWidthAlign).
inline constexpr Switch kRecWidthAlign{"DIRUV_REC_WIDTH_ALIGN", ReadRhythm::kOncePerProcess,
                                       SwitchValue::kText};
// Fast batching without the minimum width.
inline constexpr Switch kRecFastNoMin{"DIRUV_REC_FAST_NO_MIN", ReadRhythm::kPerCall,
                                      SwitchValue::kPresence};
// The lite nets print each scratch-buffer miss.
inline constexpr Switch kVeskDebugAlloc{"DIRUV_VESK_DEBUG_ALLOC", ReadRhythm::kPerCall,
                                        SwitchValue::kPresence};
// Narrows the lite int8 kernel to "scalar" or "avx2".
inline constexpr Switch kVeskInt8Isa{"DIRUV_VESK_INT8_ISA", ReadRhythm::kOncePerProcess,
                                     SwitchValue::kText};
// The lite detector's step timings; the script classifier's exit-time table reads it at exit.
inline constexpr Switch kVeskProfile{"DIRUV_VESK_PROFILE", ReadRhythm::kOncePerProcess,
                                     SwitchValue::kPresence};
// Channel and height suffixes on the lite detector's Conv labels.
inline constexpr Switch kVeskProfileFine{"DIRUV_VESK_PROFILE_FINE", ReadRhythm::kPerCall,
                                         SwitchValue::kPresence};
// No run-time folding in the lite detector.
inline constexpr Switch kVeskNoFuse{"DIRUV_VESK_NOFUSE", ReadRhythm::kOncePerProcess,
                                    SwitchValue::kPresence};
// The folder of the lite detector's per-step dumps.
inline constexpr Switch kVeskDump{"DIRUV_VESK_DUMP", ReadRhythm::kOncePerProcess,
                                  SwitchValue::kText};
// The path prefix of the lite detector's input and output dumps.
inline constexpr Switch kLiteDump{"DIRUV_LITE_DUMP", ReadRhythm::kPerCall, SwitchValue::kText};
// The lite recogniser's int8 scope: "all" or "1", or "head".
inline constexpr Switch kVeskInt8{"DIRUV_VESK_INT8", ReadRhythm::kPerModel, SwitchValue::kText};
// Winograd weights for the lite script classifier's narrow layers.
inline constexpr Switch kVeskWino{"DIRUV_VESK_WINO", ReadRhythm::kPerModel, SwitchValue::kPresence};
// The lite engine's profile counters and its destructor's line.
inline constexpr Switch kLiteProf{"DIRUV_LITE_PROF", ReadRhythm::kPerModel, SwitchValue::kPresence};
// Exactly "0" clears the lite reading order's box rounding.
inline constexpr Switch kVeskBoxRound{"DIRUV_VESK_BOX_ROUND", ReadRhythm::kPerModel,
                                      SwitchValue::kText};
// A first character '0' turns the lite batch overlap off.
inline constexpr Switch kLitePipeline{"DIRUV_LITE_PIPELINE", ReadRhythm::kPerCall,
                                      SwitchValue::kText};
// The lite recogniser's width buckets: "ratio,lines,budget" (ParseLiteBuckets).
inline constexpr Switch kLiteBucket{"DIRUV_LITE_BUCKET", ReadRhythm::kOncePerProcess,
                                    SwitchValue::kText};
// The approximate GELU form where a vector row has it.
inline constexpr Switch kApproxGelu{"DIRUV_APPROX_GELU", ReadRhythm::kPerCall,
                                    SwitchValue::kPresence};
// Batch normalisation followed by GELU keeps the exact form even where DIRUV_APPROX_GELU asks
// for the approximate one.
inline constexpr Switch kDisableFusedBnGelu{"DIRUV_DISABLE_FUSED_BN_GELU", ReadRhythm::kPerCall,
                                            SwitchValue::kPresence};
// No approximate GELU form.
inline constexpr Switch kDisableApproxGeluSimd{"DIRUV_DISABLE_APPROX_GELU_SIMD",
                                               ReadRhythm::kPerCall, SwitchValue::kPresence};
// The one-pass pointwise-then-depthwise block (the rewrite pass reads it per model).
inline constexpr Switch kEnablePointwiseDepthwise{
    "DIRUV_ENABLE_POINTWISE_DEPTHWISE", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Turns the one-pass pointwise-then-depthwise block off again.
inline constexpr Switch kDisablePointwiseDepthwise{
    "DIRUV_DISABLE_POINTWISE_DEPTHWISE", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Residual pointwise convolutions run image by image.
inline constexpr Switch kDisableResidualPointwiseBatch{
    "DIRUV_DISABLE_RESIDUAL_POINTWISE_BATCH", ReadRhythm::kPerCall, SwitchValue::kPresence};
// The fused depthwise-pointwise kernel is tried for every same-size block.
inline constexpr Switch kEnableAvx512DwpwFused{"DIRUV_ENABLE_AVX512_DWPW_FUSED",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The fused depthwise-pointwise kernel for low, wide 3x3 maps.
inline constexpr Switch kEnableAvx512RecDwpw3{"DIRUV_ENABLE_AVX512_REC_DWPW3",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Turns that 3x3 choice off again.
inline constexpr Switch kDisableAvx512RecDwpw3{"DIRUV_DISABLE_AVX512_REC_DWPW3",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No squeeze-excitation gate fusion (both passes).
inline constexpr Switch kDisableSeGateFusion{"DIRUV_DISABLE_SE_GATE_FUSION", ReadRhythm::kPerModel,
                                             SwitchValue::kPresence};
// The main pass fuses SE gates of any channel count.
inline constexpr Switch kEnableSeGateFusion{"DIRUV_ENABLE_SE_GATE_FUSION", ReadRhythm::kPerModel,
                                            SwitchValue::kPresence};
// The main pass's SE gate channel threshold, 1 to 65536 (else 32).
inline constexpr Switch kSeGateFusionMinChannels{"DIRUV_SE_GATE_FUSION_MIN_CHANNELS",
                                                 ReadRhythm::kPerModel, SwitchValue::kWholeInt};
// No fusion of residual SE blocks on fused convolutions.
inline constexpr Switch kDisableSeResidualFusion{"DIRUV_DISABLE_SE_RESIDUAL_FUSION",
                                                 ReadRhythm::kPerModel, SwitchValue::kPresence};
// No depthwise-pointwise pair fusion.
inline constexpr Switch kDisableDepthwisePointwiseFusion{
    "DIRUV_DISABLE_DEPTHWISE_POINTWISE_FUSION", ReadRhythm::kPerModel, SwitchValue::kPresence};
// That fusion leaves pointwise convolutions without bias alone.
inline constexpr Switch kDisableDepthwisePointwiseNobias{"DIRUV_DISABLE_DEPTHWISE_POINTWISE_NOBIAS",
                                                         ReadRhythm::kOncePerProcess,
                                                         SwitchValue::kPresence};
// No 1x1 + residual + Swish fusion.
inline constexpr Switch kDisablePointwiseAddSwishFusion{
    "DIRUV_DISABLE_POINTWISE_ADD_SWISH_FUSION", ReadRhythm::kPerModel, SwitchValue::kPresence};
// No MaxPool + Concat fusion.
inline constexpr Switch kDisableMaxpoolConcatFusion{"DIRUV_DISABLE_MAXPOOL_CONCAT_FUSION",
                                                    ReadRhythm::kPerModel, SwitchValue::kPresence};
// That fusion leaves the Conv behind the Concat alone.
inline constexpr Switch kDisableMaxpoolConcatConv{"DIRUV_DISABLE_MAXPOOL_CONCAT_CONV",
                                                  ReadRhythm::kPerModel, SwitchValue::kPresence};
// That fusion leaves the FusedConvRelu before the MaxPool alone.
inline constexpr Switch kDisableConvMaxpoolConcat{"DIRUV_DISABLE_CONV_MAXPOOL_CONCAT",
                                                  ReadRhythm::kPerModel, SwitchValue::kPresence};
// No Concat + Conv fusion.
inline constexpr Switch kDisableConcatConv{"DIRUV_DISABLE_CONCAT_CONV", ReadRhythm::kPerModel,
                                           SwitchValue::kPresence};
// No Conv + GELU fusion (both passes).
inline constexpr Switch kDisableConvGeluFusion{"DIRUV_DISABLE_CONV_GELU_FUSION",
                                               ReadRhythm::kPerModel, SwitchValue::kPresence};
// No ConvTranspose + activation fusion.
inline constexpr Switch kDisableConvtransposeActFusion{
    "DIRUV_DISABLE_CONVTRANSPOSE_ACT_FUSION", ReadRhythm::kPerModel, SwitchValue::kPresence};
// No Conv + HardSigmoid + Mul fusion.
inline constexpr Switch kDisableFoldedChannelBias{"DIRUV_DISABLE_FOLDED_CHANNEL_BIAS",
                                                  ReadRhythm::kPerModel, SwitchValue::kPresence};
// No BatchNorm-Swish + residual Add fusion.
inline constexpr Switch kDisableBnSwishAddFusion{"DIRUV_DISABLE_BN_SWISH_ADD_FUSION",
                                                 ReadRhythm::kPerModel, SwitchValue::kPresence};
// No fusion of the sliced QKV projection.
inline constexpr Switch kDisableQkvSliceFusion{"DIRUV_DISABLE_QKV_SLICE_FUSION",
                                               ReadRhythm::kPerModel, SwitchValue::kPresence};
// Opt-in Concat + dual Transpose fusion.
inline constexpr Switch kEnableConcatDualTranspose{"DIRUV_ENABLE_CONCAT_DUAL_TRANSPOSE",
                                                   ReadRhythm::kPerModel, SwitchValue::kPresence};
// Keeps the Concat + dual Transpose fusion off.
inline constexpr Switch kDisableConcatDualTranspose{"DIRUV_DISABLE_CONCAT_DUAL_TRANSPOSE",
                                                    ReadRhythm::kPerModel, SwitchValue::kPresence};
// Opt-in fusion of the two-stage transposed-convolution head.
inline constexpr Switch kEnableConvtransposeChain{"DIRUV_ENABLE_CONVTRANSPOSE_CHAIN",
                                                  ReadRhythm::kPerModel, SwitchValue::kPresence};
// Keeps the transposed-convolution chain fusion off.
inline constexpr Switch kDisableConvtransposeChain{"DIRUV_DISABLE_CONVTRANSPOSE_CHAIN",
                                                   ReadRhythm::kPerModel, SwitchValue::kPresence};
// No folding of BatchNorm-HardSwish into the Conv before it.
inline constexpr Switch kDisableConvBnHswish{"DIRUV_DISABLE_CONV_BN_HSWISH", ReadRhythm::kPerModel,
                                             SwitchValue::kPresence};
// No expand-GELU-project block fusion.
inline constexpr Switch kDisableExpandGeluProject{"DIRUV_DISABLE_EXPAND_GELU_PROJECT",
                                                  ReadRhythm::kPerModel, SwitchValue::kPresence};
// No depthwise expand-GELU block fusion.
inline constexpr Switch kDisableDepthwiseExpandGelu{"DIRUV_DISABLE_DEPTHWISE_EXPAND_GELU",
                                                    ReadRhythm::kPerModel, SwitchValue::kPresence};
// Depthwise expand-GELU fusion without the minimum group count.
inline constexpr Switch kEnableDepthwiseExpandGelu{"DIRUV_ENABLE_DEPTHWISE_EXPAND_GELU",
                                                   ReadRhythm::kPerModel, SwitchValue::kPresence};
// Minimum group count of the depthwise expand-GELU fusion (1 to 1024, else 16).
inline constexpr Switch kDwExpandMinGroup{"DIRUV_DW_EXPAND_MIN_GROUP", ReadRhythm::kPerModel,
                                          SwitchValue::kWholeInt};
// No HardSwish or ReLU absorbed into a depthwise-pointwise node.
inline constexpr Switch kDisableDepthwisePointwiseActFusion{
    "DIRUV_DISABLE_DEPTHWISE_POINTWISE_ACT_FUSION", ReadRhythm::kPerModel, SwitchValue::kPresence};
// No GELU absorbed into a depthwise-pointwise node.
inline constexpr Switch kDisableDepthwisePointwiseGeluFusion{
    "DIRUV_DISABLE_DEPTHWISE_POINTWISE_GELU_FUSION", ReadRhythm::kPerModel, SwitchValue::kPresence};
// No in-place 3x2 average pooling in the executors.
inline constexpr Switch kDisableAveragePool3x2Inplace{"DIRUV_DISABLE_AVERAGE_POOL3X2_INPLACE",
                                                      ReadRhythm::kPerCall, SwitchValue::kPresence};
// No in-place BatchNormalization in the executors.
inline constexpr Switch kDisableBatchnormInplace{"DIRUV_DISABLE_BATCHNORM_INPLACE",
                                                 ReadRhythm::kPerCall, SwitchValue::kPresence};
// No in-place layer normalisation in the recogniser executor.
inline constexpr Switch kDisableCtcLayernormInplace{"DIRUV_DISABLE_CTC_LAYERNORM_INPLACE",
                                                    ReadRhythm::kPerCall, SwitchValue::kPresence};
// BatchNorm-Swish computed into a new tensor on the in-place path.
inline constexpr Switch kDisableBnSwishInplace{"DIRUV_DISABLE_BN_SWISH_INPLACE",
                                               ReadRhythm::kPerCall, SwitchValue::kPresence};
// Per-operator time profile of every run, printed to standard error at its end.
inline constexpr Switch kProfile{"DIRUV_PROFILE", ReadRhythm::kPerCall, SwitchValue::kPresence};
// The value whose summary line the graph executor prints when it is stored.
inline constexpr Switch kCpuCheckpoint{"DIRUV_CPU_CHECKPOINT", ReadRhythm::kPerCall,
                                       SwitchValue::kText};
// The file a checkpoint writes the value's raw floats to.
inline constexpr Switch kDumpTensorFile{"DIRUV_DUMP_TENSOR_FILE", ReadRhythm::kPerCall,
                                        SwitchValue::kText};
// No detector stem tail fast path (three nodes in one kernel).
inline constexpr Switch kDisableDetStemTail{"DIRUV_DISABLE_DET_STEM_TAIL",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in: independent pointwise convolutions run side by side as one wave.
inline constexpr Switch kEnableConvWave{"DIRUV_ENABLE_CONV_WAVE", ReadRhythm::kOncePerProcess,
                                        SwitchValue::kPresence};
// The one-pass depthwise-then-pointwise kernels: the 5x5 ones on every processor, the AVX2 5x5
// one alone (read at every call), the 3x3 one.
inline constexpr Switch kDisableAvx512Dwpw5Fused{
    "DIRUV_DISABLE_AVX512_DWPW5_FUSED", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx2Dwpw5Fused{"DIRUV_DISABLE_AVX2_DWPW5_FUSED",
                                               ReadRhythm::kPerCall, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512DwpwFused{
    "DIRUV_DISABLE_AVX512_DWPW_FUSED", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableConvWave{"DIRUV_DISABLE_CONV_WAVE", ReadRhythm::kOncePerProcess,
                                         SwitchValue::kPresence};
// The fused terminal CTC's tile rows: 1, 2, 4, 8, 16 or 32 replace the computed count.
inline constexpr Switch kFusedTerminalCtcTileRows{"DIRUV_FUSED_TERMINAL_CTC_TILE_ROWS",
                                                  ReadRhythm::kPerCall, SwitchValue::kWholeInt};
// The fused terminal CTC computes its scores in blocks of 256 vocabulary columns (opt-in).
inline constexpr Switch kEnableCtcVocabBlock{"DIRUV_ENABLE_CTC_VOCAB_BLOCK",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableCtcVocabBlock{"DIRUV_DISABLE_CTC_VOCAB_BLOCK",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The fused terminal CTC never uses its packed weights.
inline constexpr Switch kDisableCtcPackedB{"DIRUV_DISABLE_CTC_PACKED_B",
                                           ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// A single sequence is not split over the vocabulary.
inline constexpr Switch kDisableCtcVocabSplit{"DIRUV_DISABLE_CTC_VOCAB_SPLIT",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No vocabulary split, and the AVX-512 packed path works in row tiles through a score buffer.
inline constexpr Switch kDisableCtcPackedFullM{"DIRUV_DISABLE_CTC_PACKED_FULL_M",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No vocabulary split, and the AVX-512 whole-sequence path materialises its scores.
inline constexpr Switch kDisableCtcOnline{"DIRUV_DISABLE_CTC_ONLINE", ReadRhythm::kOncePerProcess,
                                          SwitchValue::kPresence};
// The AVX2 packed path materialises its scores.
inline constexpr Switch kDisableAvx2CtcOnline{"DIRUV_DISABLE_AVX2_CTC_ONLINE",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 stride-2 kernels fetch every second column by a gather instead of two loads and a
// permute.
inline constexpr Switch kDisableAvx512Stride2Packed{
    "DIRUV_DISABLE_AVX512_STRIDE2_PACKED", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No RGB-stem form of the AVX-512 stride-2 path (read at every call).
inline constexpr Switch kDisableRgbStride2{"DIRUV_DISABLE_RGB_STRIDE2", ReadRhythm::kPerCall,
                                           SwitchValue::kPresence};
// The RGB stem in blocks of 8 output channels instead of 16.
inline constexpr Switch kDisableAvx512RgbTile16{
    "DIRUV_DISABLE_AVX512_RGB_TILE16", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The RGB stem's channel blocks run serially instead of its rows over the pool.
inline constexpr Switch kDisableAvx512RgbRowPf{"DIRUV_DISABLE_AVX512_RGB_ROW_PF",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 stride-2 kernel in single output channels (read at every call).
inline constexpr Switch kDisableAvx512Stride2BatchTile4{
    "DIRUV_DISABLE_AVX512_STRIDE2_BATCH_TILE4", ReadRhythm::kPerCall, SwitchValue::kPresence};
// Concatenations of 16-channel inputs: no per-input kernel path.
inline constexpr Switch kDisableAvx512ConcatSplit{
    "DIRUV_DISABLE_AVX512_CONCAT_SPLIT", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No row-parallel form of the per-input path.
inline constexpr Switch kDisableAvx512ConcatRowPf{
    "DIRUV_DISABLE_AVX512_CONCAT_ROW_PF", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The per-input path takes every input in one kernel pass (an opt-in pair).
inline constexpr Switch kEnableAvx512ConcatOnepass{
    "DIRUV_ENABLE_AVX512_CONCAT_ONEPASS", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512ConcatOnepass{
    "DIRUV_DISABLE_AVX512_CONCAT_ONEPASS", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The per-input path through the tile kernel instead of the 16-channel kernel.
inline constexpr Switch kDisableAvx512ConcatOc16{
    "DIRUV_DISABLE_AVX512_CONCAT_OC16", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The per-input path applies ReLU in a pass of its own, not with the last input.
inline constexpr Switch kDisableAvx512ConcatFusedRelu{
    "DIRUV_DISABLE_AVX512_CONCAT_FUSED_RELU", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Row tiles of 4 on the per-input path (an opt-in pair), else of 2 unless the ROW2 switch.
inline constexpr Switch kEnableAvx512ConcatRow4{
    "DIRUV_ENABLE_AVX512_CONCAT_ROW4", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512ConcatRow4{
    "DIRUV_DISABLE_AVX512_CONCAT_ROW4", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512ConcatRow2{
    "DIRUV_DISABLE_AVX512_CONCAT_ROW2", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Concatenations at stride 2: no row-parallel stride-2 kernel path.
inline constexpr Switch kDisableAvx512ConcatS2RowPf{
    "DIRUV_DISABLE_AVX512_CONCAT_S2_ROW_PF", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Concatenations of 8 to 16 outputs keep to the general path (an opt-in pair).
inline constexpr Switch kEnableAvx512ConcatTile8{
    "DIRUV_ENABLE_AVX512_CONCAT_TILE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512ConcatTile8{
    "DIRUV_DISABLE_AVX512_CONCAT_TILE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No tap-packed weights for the 16-channel kernel.
inline constexpr Switch kDisableAvx512ConcatTapPack{
    "DIRUV_DISABLE_AVX512_CONCAT_TAP_PACK", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The per-input weights are packed at every call instead of cached.
inline constexpr Switch kDisableAvx512ConcatWpackCache{
    "DIRUV_DISABLE_AVX512_CONCAT_WPACK_CACHE", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 16-channel kernel reads its weight rows only and never takes two rows at once.
inline constexpr Switch kDisableAvx512ConcatNamed{
    "DIRUV_DISABLE_AVX512_CONCAT_NAMED", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 16-channel kernel takes two interior rows per step (an opt-in pair).
inline constexpr Switch kEnableAvx512ConcatDualrow{
    "DIRUV_ENABLE_AVX512_CONCAT_DUALROW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512ConcatDualrow{
    "DIRUV_DISABLE_AVX512_CONCAT_DUALROW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 16-channel kernel ends a row pixel by pixel instead of with one masked vector.
inline constexpr Switch kDisableAvx512MaskTail{"DIRUV_DISABLE_AVX512_MASK_TAIL",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// GPU-only executor: replay, recording, checkpoints and segments.
// Repeated input geometries replay a recorded command graph (an opt-in pair).
inline constexpr Switch kEnableGpuGraphReplay{"DIRUV_ENABLE_GPU_GRAPH_REPLAY",
                                              ReadRhythm::kPerCall, SwitchValue::kPresence};
inline constexpr Switch kDisableGpuGraphReplay{"DIRUV_DISABLE_GPU_GRAPH_REPLAY",
                                               ReadRhythm::kPerCall, SwitchValue::kPresence};
// A fifth recording evicts the least recently used of four (an opt-in pair).
inline constexpr Switch kEnableGpuReplayLru{"DIRUV_ENABLE_GPU_REPLAY_LRU",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableGpuReplayLru{"DIRUV_DISABLE_GPU_REPLAY_LRU",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The replay hits and the recordings begun.
inline constexpr Switch kTraceGpuReplay{"DIRUV_TRACE_GPU_REPLAY", ReadRhythm::kPerCall,
                                        SwitchValue::kPresence};
// Profiler labels per node and the elapsed time of a GPU-only run.
inline constexpr Switch kGpuProfile{"DIRUV_GPU_PROFILE", ReadRhythm::kOncePerProcess,
                                    SwitchValue::kPresence};
// The value a GPU-only run downloads and prints when its node produces it (its name).
inline constexpr Switch kGpuOnlyCheckpoint{"DIRUV_GPU_ONLY_CHECKPOINT", ReadRhythm::kPerCall,
                                           SwitchValue::kText};
// The run ends at that checkpoint with no outputs.
inline constexpr Switch kGpuOnlyStopAtCheckpoint{"DIRUV_GPU_ONLY_STOP_AT_CHECKPOINT",
                                                 ReadRhythm::kPerCall, SwitchValue::kPresence};
// No segment boundary after the recogniser's tail values.
inline constexpr Switch kDisableGpuTailSegmentBoundary{
    "DIRUV_DISABLE_GPU_TAIL_SEGMENT_BOUNDARY", ReadRhythm::kPerCall, SwitchValue::kPresence};
// No per-step best class computed inside a recorded recogniser graph.
inline constexpr Switch kDisableGpuFuseCtcGraph{"DIRUV_DISABLE_GPU_FUSE_CTC_GRAPH",
                                                ReadRhythm::kOncePerProcess,
                                                SwitchValue::kPresence};
// The forms of the GPU-only executor's operator families (GpuOnlyVariants).
inline constexpr Switch kEnableVulkanFusedDwpw{"DIRUV_ENABLE_VULKAN_FUSED_DWPW",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableVulkanFusedDwpw{
    "DIRUV_DISABLE_VULKAN_FUSED_DWPW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kGpuFusePointwiseGelu{"DIRUV_GPU_FUSE_POINTWISE_GELU",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableGpuFuseRecGelu{"DIRUV_DISABLE_GPU_FUSE_REC_GELU",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kEnableVulkanExpandProject{
    "DIRUV_ENABLE_VULKAN_EXPAND_PROJECT", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableVulkanExpandProject{
    "DIRUV_DISABLE_VULKAN_EXPAND_PROJECT", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableVulkanFpnFusion{"DIRUV_DISABLE_VULKAN_FPN_FUSION",
                                                ReadRhythm::kPerCall, SwitchValue::kPresence};
inline constexpr Switch kGpuOnlyFpnSplit{"DIRUV_GPU_ONLY_FPN_SPLIT", ReadRhythm::kPerCall,
                                         SwitchValue::kPresence};
inline constexpr Switch kDisableGpuFuseConvTransposeAct{
    "DIRUV_DISABLE_GPU_FUSE_CONVTRANSPOSE_ACT", ReadRhythm::kOncePerProcess,
    SwitchValue::kPresence};
inline constexpr Switch kGpuTailGeneric{"DIRUV_GPU_TAIL_GENERIC", ReadRhythm::kPerCall,
                                        SwitchValue::kPresence};

// Kernel families outside convolution: resize, CTC, matrix product, expand-GELU.
// The 2x resize with its skip addition: AVX-512 runs unsplit.
inline constexpr Switch kDisableAvx512Resize2xPf{
    "DIRUV_DISABLE_AVX512_RESIZE2X_PF", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 resize splits from 8 planes of 16 rows by 32 columns.
inline constexpr Switch kEnableAvx512Resize2xPf{
    "DIRUV_ENABLE_AVX512_RESIZE2X_PF", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX2 resize runs unsplit.
inline constexpr Switch kDisableAvx2Resize2xPf{"DIRUV_DISABLE_AVX2_RESIZE2X_PF",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The CTC step's softmax sum in scalar code on AVX-512 too.
inline constexpr Switch kDisableAvx512CtcSoftmax{
    "DIRUV_DISABLE_AVX512_CTC_SOFTMAX", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 16-row narrow tile of the AVX-512 product (an opt-in pair with the DISABLE switch above).
inline constexpr Switch kEnableAvx512Gemm16Narrow{
    "DIRUV_ENABLE_AVX512_GEMM16NARROW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// ExpandGeluProjectAdd never takes its AVX2 row.
inline constexpr Switch kDisableAvx2ExpandGelu{"DIRUV_DISABLE_AVX2_EXPAND_GELU",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The fused AVX-512 depthwise expand-GELU path (an opt-in pair).
inline constexpr Switch kEnableAvx512DwExpandGelu{
    "DIRUV_ENABLE_AVX512_DW_EXPAND_GELU", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512DwExpandGelu{
    "DIRUV_DISABLE_AVX512_DW_EXPAND_GELU", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 class projection's A-pack for its 8-row tiles (an opt-in pair).
inline constexpr Switch kEnableCtcApack{"DIRUV_ENABLE_CTC_APACK", ReadRhythm::kOncePerProcess,
                                        SwitchValue::kPresence};
inline constexpr Switch kDisableCtcApack{"DIRUV_DISABLE_CTC_APACK", ReadRhythm::kOncePerProcess,
                                         SwitchValue::kPresence};
// Its prefetch of the next weight block and, in the named tile, of row k + 2 (an opt-in pair).
inline constexpr Switch kEnableCtcPrefetch{"DIRUV_ENABLE_CTC_PREFETCH", ReadRhythm::kOncePerProcess,
                                           SwitchValue::kPresence};
inline constexpr Switch kDisableCtcPrefetch{"DIRUV_DISABLE_CTC_PREFETCH",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Its 8-row tile keeps the accumulators in an indexed array in memory.
inline constexpr Switch kDisableAvx512CtcNamed{"DIRUV_DISABLE_AVX512_CTC_NAMED",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Its 8-row tile advances one k step an iteration.
inline constexpr Switch kDisableCtcK2{"DIRUV_DISABLE_CTC_K2", ReadRhythm::kOncePerProcess,
                                      SwitchValue::kPresence};
// The expand-GELU-project kernels take no tiles of two vectors.
inline constexpr Switch kDisableExpandSpatial2{"DIRUV_DISABLE_EXPAND_SPATIAL2",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX2 expand-GELU-project tile of one vector groups 4 channels at most, not 8.
inline constexpr Switch kDisableAvx2Expand8{"DIRUV_DISABLE_AVX2_EXPAND8",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Dense convolutions: the drivers' 2x2 and 3x3 stride-2 paths.
// No AVX-512 2x2 SAME path.
inline constexpr Switch kDisableAvx512Conv2x2Same{
    "DIRUV_DISABLE_AVX512_CONV2X2_SAME", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 2x2 SAME path of at most 8 outputs in one serial call instead of by rows.
inline constexpr Switch kDisableAvx512Conv1RowPf{
    "DIRUV_DISABLE_AVX512_CONV1_ROW_PF", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No 2x2 SAME path by rows for at most 8 inputs and 32 outputs.
inline constexpr Switch kDisableAvx512Conv2x2SerialOc{
    "DIRUV_DISABLE_AVX512_CONV2X2_SERIAL_OC", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// That path in one serial call instead of by rows.
inline constexpr Switch kDisableAvx512Conv2x2RowPf{
    "DIRUV_DISABLE_AVX512_CONV2X2_ROW_PF", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 2x2 SAME path in tiles of 8 rows (an opt-in pair).
inline constexpr Switch kEnableAvx512Conv2x2RowTile{
    "DIRUV_ENABLE_AVX512_CONV2X2_ROW_TILE", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Conv2x2RowTile{
    "DIRUV_DISABLE_AVX512_CONV2X2_ROW_TILE", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No AVX2 2x2 SAME path.
inline constexpr Switch kDisableAvx2Conv2x2Same{
    "DIRUV_DISABLE_AVX2_CONV2X2_SAME", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX-512 2x2 VALID path in single channels instead of blocks of 4.
inline constexpr Switch kDisableAvx512Conv2x2Tile4{
    "DIRUV_DISABLE_AVX512_CONV2X2_TILE4", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The AVX2 3x3 stride-2 path in single channels instead of blocks of 4 or 8 (read at every call).
inline constexpr Switch kDisableStride2Tile4{"DIRUV_DISABLE_STRIDE2_TILE4", ReadRhythm::kPerCall,
                                             SwitchValue::kPresence};
// The AVX2 3x3 stride-2 path in blocks of 8 where it pays (an opt-in pair).
inline constexpr Switch kEnableAvx2Stride2Tile8{
    "DIRUV_ENABLE_AVX2_STRIDE2_TILE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx2Stride2Tile8{
    "DIRUV_DISABLE_AVX2_STRIDE2_TILE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 2x2 SAME kernels without their 8-channel blocks, AVX2 and AVX-512.
inline constexpr Switch kDisableAvx2Conv2x2Same8{
    "DIRUV_DISABLE_AVX2_CONV2X2_SAME8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Conv2x2Same8{
    "DIRUV_DISABLE_AVX512_CONV2X2_SAME8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Concatenated-channel convolutions: the AVX-512 stem split and the per-input roads.
// The stem split of two 16-channel inputs at stride 2 (an opt-in pair).
inline constexpr Switch kEnableAvx512StemSplit{"DIRUV_ENABLE_AVX512_STEM_SPLIT",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512StemSplit{
    "DIRUV_DISABLE_AVX512_STEM_SPLIT", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The per-input road in 8-row tiles adding into the output (an opt-in pair).
inline constexpr Switch kEnableAvx512ConcatRowAccum{
    "DIRUV_ENABLE_AVX512_CONCAT_ROW_ACCUM", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512ConcatRowAccum{
    "DIRUV_DISABLE_AVX512_CONCAT_ROW_ACCUM", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The per-input partial outputs one input after another (read at every call).
inline constexpr Switch kDisableAvx512ConcatSplitParallel{
    "DIRUV_DISABLE_AVX512_CONCAT_SPLIT_PARALLEL", ReadRhythm::kPerCall, SwitchValue::kPresence};
// 8-row tiles inside the general AVX-512 road (an opt-in pair).
inline constexpr Switch kEnableAvx512ConcatRowTile{
    "DIRUV_ENABLE_AVX512_CONCAT_ROW_TILE", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512ConcatRowTile{
    "DIRUV_DISABLE_AVX512_CONCAT_ROW_TILE", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No AVX2 per-input road for 16-channel inputs (read at every call).
inline constexpr Switch kDisableAvx2ConcatSplit{"DIRUV_DISABLE_AVX2_CONCAT_SPLIT",
                                                ReadRhythm::kPerCall, SwitchValue::kPresence};
// That road in 4-row tiles also from 384 output rows (an opt-in pair).
inline constexpr Switch kEnableAvx2ConcatRow4{"DIRUV_ENABLE_AVX2_CONCAT_ROW4",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx2ConcatRow4{"DIRUV_DISABLE_AVX2_CONCAT_ROW4",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 1x1 convolution drivers' block rules and modes, and their AVX-512 kernels' inner forms.
// No 16-channel AVX-512 1x1 blocks (the master switch of their rules).
inline constexpr Switch kDisableAvx512Pointwise16{
    "DIRUV_DISABLE_AVX512_POINTWISE16", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: 16-channel 1x1 blocks for 32+ outputs and 16+ inputs on planes of 2048+.
inline constexpr Switch kEnableAvx512Pointwise16Oc32{
    "DIRUV_ENABLE_AVX512_POINTWISE16_OC32", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Pointwise16Oc32{
    "DIRUV_DISABLE_AVX512_POINTWISE16_OC32", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The general 16-channel 1x1 rule wants planes of 2048, not 1536.
inline constexpr Switch kDisableAvx512Pointwise16Plane1536{
    "DIRUV_DISABLE_AVX512_POINTWISE16_PLANE1536", ReadRhythm::kOncePerProcess,
    SwitchValue::kPresence};
// No 16-channel 1x1 rule for few outputs from 48+ inputs.
inline constexpr Switch kDisableAvx512Pointwise16Narrow{
    "DIRUV_DISABLE_AVX512_POINTWISE16_NARROW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No 16-channel 1x1 rule for 16+ channels on both sides.
inline constexpr Switch kDisableAvx512Pointwise16Tiny{
    "DIRUV_DISABLE_AVX512_POINTWISE16_TINY", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No 8-channel AVX-512 1x1 blocks (the master switch of their rules).
inline constexpr Switch kDisableAvx512Pointwise8{
    "DIRUV_DISABLE_AVX512_POINTWISE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No 8-channel 1x1 rule for wide layers on planes of 64 to 255.
inline constexpr Switch kDisableAvx512Pointwise8Rec{
    "DIRUV_DISABLE_AVX512_POINTWISE8_REC", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No 8-channel 1x1 rule for 16+ inputs on planes of 2048+.
inline constexpr Switch kDisableAvx512Pointwise8Ic16{
    "DIRUV_DISABLE_AVX512_POINTWISE8_IC16", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// No 8-channel rule of the ReLU 1x1 forms for large planes.
inline constexpr Switch kDisableAvx512PointwiseRelu8Det{"DIRUV_DISABLE_AVX512_POINTWISE_RELU8_DET",
                                                        ReadRhythm::kOncePerProcess,
                                                        SwitchValue::kPresence};
// Opt-in pair: 8-channel rule of the ReLU 1x1 forms for very wide layers.
inline constexpr Switch kEnableAvx512PointwiseRelu8{
    "DIRUV_ENABLE_AVX512_POINTWISE_RELU8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512PointwiseRelu8{
    "DIRUV_DISABLE_AVX512_POINTWISE_RELU8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: 1x1 layers on planes of 1 to 2047 pixels stay on the calling thread.
inline constexpr Switch kEnableAvx512RecPwSerial{
    "DIRUV_ENABLE_AVX512_REC_PW_SERIAL", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512RecPwSerial{
    "DIRUV_DISABLE_AVX512_REC_PW_SERIAL", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: PointwiseConv splits the plane into 4 spatial groups.
inline constexpr Switch kEnableAvx512Pointwise16G4{
    "DIRUV_ENABLE_AVX512_POINTWISE16_G4", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Pointwise16G4{
    "DIRUV_DISABLE_AVX512_POINTWISE16_G4", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: PointwiseConv splits the plane into tiles of 256 pixels.
inline constexpr Switch kEnableAvx512Pointwise16Spatial{
    "DIRUV_ENABLE_AVX512_POINTWISE16_SPATIAL", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Pointwise16Spatial{"DIRUV_DISABLE_AVX512_POINTWISE16_SPATIAL",
                                                         ReadRhythm::kOncePerProcess,
                                                         SwitchValue::kPresence};
// Opt-in pair: PointwiseConv sweeps 64-pixel column blocks on the calling thread.
inline constexpr Switch kEnableAvx512Pointwise16Block{
    "DIRUV_ENABLE_AVX512_POINTWISE16_BLOCK", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Pointwise16Block{
    "DIRUV_DISABLE_AVX512_POINTWISE16_BLOCK", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: PointwiseConv runs the whole layer on the calling thread.
inline constexpr Switch kEnableAvx512Pointwise16Serial{
    "DIRUV_ENABLE_AVX512_POINTWISE16_SERIAL", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Pointwise16Serial{
    "DIRUV_DISABLE_AVX512_POINTWISE16_SERIAL", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// PointwiseConv on AVX2 does not split large planes into pixel tiles.
inline constexpr Switch kDisableAvx2PointwiseSpatial{
    "DIRUV_DISABLE_AVX2_POINTWISE_SPATIAL", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: the 16-channel 1x1 kernel keeps its accumulators as sixteen named registers.
inline constexpr Switch kEnableAvx512Pw16Named{"DIRUV_ENABLE_AVX512_PW16_NAMED",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Pw16Named{
    "DIRUV_DISABLE_AVX512_PW16_NAMED", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 16-channel 1x1 kernel reads its weight rows, not a transposed copy of the block's taps.
inline constexpr Switch kDisableAvx512Pw16TapPack{
    "DIRUV_DISABLE_AVX512_PW16_TAP_PACK", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: the 16-channel 1x1 kernel takes two input channels per step.
inline constexpr Switch kEnableAvx512Pw16Ic2{"DIRUV_ENABLE_AVX512_PW16_IC2",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Pw16Ic2{"DIRUV_DISABLE_AVX512_PW16_IC2",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 8-channel 1x1 kernel never copies its input into 32-pixel tiles.
inline constexpr Switch kDisablePwPack{"DIRUV_DISABLE_PW_PACK", ReadRhythm::kOncePerProcess,
                                       SwitchValue::kPresence};

// GPU-only device questions and operator forms, second round.
// Metal is switched off: a Metal request falls back as without a usable Metal device.
inline constexpr Switch kDisableMetal{"DIRUV_DISABLE_METAL", ReadRhythm::kPerModel,
                                      SwitchValue::kPresence};
// The GPU-only recogniser's crops go one dispatch each even with the Metal backend.
inline constexpr Switch kMetalDisableGroupedRecResize{"DIRUV_METAL_DISABLE_GROUPED_REC_RESIZE",
                                                      ReadRhythm::kOncePerProcess,
                                                      SwitchValue::kPresence};
// Opt-in pair: a Transpose of the last two axes feeding a product only relabels its buffer.
inline constexpr Switch kEnableGpuTransposeView{"DIRUV_ENABLE_GPU_TRANSPOSE_VIEW",
                                                ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableGpuTransposeView{
    "DIRUV_DISABLE_GPU_TRANSPOSE_VIEW", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: the recogniser's last product writes the CTC step's best class and probability.
inline constexpr Switch kEnableGpuFuseGemmCtc{"DIRUV_ENABLE_GPU_FUSE_GEMM_CTC",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableGpuFuseGemmCtc{"DIRUV_DISABLE_GPU_FUSE_GEMM_CTC",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};

// The AVX-512 5x5 depthwise-pointwise kernel's opt-in forms: 8-channel blocks read packed
// weights, the depthwise stage takes 32 columns a step, 8-channel blocks keep named accumulators.
inline constexpr Switch kEnableAvx512Dwpw5Pwpack{"DIRUV_ENABLE_AVX512_DWPW5_PWPACK",
                                                 ReadRhythm::kOncePerProcess,
                                                 SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Dwpw5Pwpack{"DIRUV_DISABLE_AVX512_DWPW5_PWPACK",
                                                  ReadRhythm::kOncePerProcess,
                                                  SwitchValue::kPresence};
inline constexpr Switch kEnableAvx512Dwpw5X32{"DIRUV_ENABLE_AVX512_DWPW5_X32",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Dwpw5X32{"DIRUV_DISABLE_AVX512_DWPW5_X32",
                                               ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kEnableAvx512Dwpw5Named{"DIRUV_ENABLE_AVX512_DWPW5_NAMED",
                                                ReadRhythm::kOncePerProcess,
                                                SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Dwpw5Named{"DIRUV_DISABLE_AVX512_DWPW5_NAMED",
                                                 ReadRhythm::kOncePerProcess,
                                                 SwitchValue::kPresence};

// AVX2 direct convolution kernels.
// The AVX2 3x3 stride-1 kernel takes 8 output columns per step, never 16.
inline constexpr Switch kDisableAvx2Conv3X16{"DIRUV_DISABLE_AVX2_CONV3_X16",
                                              ReadRhythm::kOncePerProcess, SwitchValue::kPresence};

// Depthwise kernels.
// The AVX-512 stride-1 kernel computes 5x5 layers row by row with the 25 taps unrolled.
inline constexpr Switch kDisableAvx512Dw5Unroll{
    "DIRUV_DISABLE_AVX512_DW5_UNROLL", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Opt-in pair: those rows also take 32 columns a step.
inline constexpr Switch kEnableAvx512Dw5X32{"DIRUV_ENABLE_AVX512_DW5_X32",
                                            ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Dw5X32{"DIRUV_DISABLE_AVX512_DW5_X32",
                                             ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// Dense convolutions: the AVX-512 direct kernels' 8-channel blocks.
// The 5x5 and 7x7 path in blocks of 8 channels on wide inputs (an opt-in pair).
inline constexpr Switch kEnableAvx512ConvWide8{
    "DIRUV_ENABLE_AVX512_CONV_WIDE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512ConvWide8{
    "DIRUV_DISABLE_AVX512_CONV_WIDE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
// The 3x3 stride-1 path in blocks of 8 channels on large planes (an opt-in pair).
inline constexpr Switch kEnableAvx512Conv3x3Tile8{
    "DIRUV_ENABLE_AVX512_CONV3X3_TILE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
inline constexpr Switch kDisableAvx512Conv3x3Tile8{
    "DIRUV_DISABLE_AVX512_CONV3X3_TILE8", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};

// The expand-GELU-project kernels, second round.
// The AVX-512 expand-GELU-project kernel never packs its range to stream the weights over it.
inline constexpr Switch kDisableExpandWeightBlocking{
    "DIRUV_DISABLE_EXPAND_WEIGHT_BLOCKING", ReadRhythm::kOncePerProcess, SwitchValue::kPresence};
}  // namespace switches

// The whole table, in the order above.
std::span<const Switch* const> AllSwitches();

// True when the variable exists, whatever its value (the empty value included).
bool SwitchPresent(const Switch& s);
// An opt-in path: on when its ENABLE switch is present and its DISABLE switch absent.
bool SwitchOptIn(const Switch& enable, const Switch& disable);
// An opt-out path: on unless its DISABLE switch is present.
bool SwitchOptOut(const Switch& disable);
// The raw value, or null when unset.
const char* SwitchText(const Switch& s);
// The whole value as a base-10 integer in [lo, hi]; nullopt when unset, malformed or out of range.
std::optional<long> SwitchWholeInt(const Switch& s, long lo, long hi);
// The leading decimal integer of the value (0 when no digits lead); nullopt only when unset.
std::optional<long> SwitchLeadingInt(const Switch& s);

// The parsing rules on their own, for values that do not come from the environment.
// Leading blanks and a sign allowed, nothing after the digits.
std::optional<long> ParseWholeInt(const char* text, long lo, long hi);
long ParseLeadingInt(const char* text);

}  // namespace tavix::detail::kernels
