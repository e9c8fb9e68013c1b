// The table of the 1x1 kernels with a residual add and ReLU and the AVX-512 row's roads through
// them (pointwise_epilogue.h). Built without instruction-set flags: the kernels live in
// pointwise_epilogue_avx512.cpp.
#include "recognizer/kernels/convolution/pointwise_epilogue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "recognizer/kernels/convolution/pointwise_blocks.h"
#include "recognizer/kernels/measured_roads.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The chain and the epilogue, one value at a time: the references of the sweep.
template <PointwiseEpilogue E>
void EpilogueChain(float* out, const float* in, const float* weight, const float* bias,
                   const float* residual, int oc_begin, int oc_end, int in_ch, size_t plane) {
  // Channel numbers are absolute: weight, bias, residual and out are all indexed from channel 0,
  // so split ranges share the same base pointers.
  for (int oc = oc_begin; oc < oc_end; ++oc) {
    const float* w = weight + static_cast<size_t>(oc) * in_ch;
    for (size_t s = 0; s < plane; ++s) {
      float acc = bias != nullptr ? bias[oc] : 0.0f;
      // std::fma rounds once per step, and the inputs are taken in ascending order. A separate
      // multiply and add, or another order, would give other bits than the kernels are held to.
      for (int ic = 0; ic < in_ch; ++ic) acc = std::fma(w[ic], in[ic * plane + s], acc);
      const size_t at = static_cast<size_t>(oc) * plane + s;
      // The residual is read at the very index written two lines below, so it may be out itself.
      // The ReLU-only form never touches it, and it may then be null.
      if (E != PointwiseEpilogue::kRelu) acc = acc + residual[at];
      // The comparison is false for NaN and for -0, so both become +0. A maximum written another
      // way could let either through.
      if (E != PointwiseEpilogue::kAdd) acc = acc > 0.0f ? acc : 0.0f;
      out[at] = acc;
    }
  }
}

// Gives a kernel without a residual the common signature by dropping that argument. The kernel is
// a template argument, so each one gets its own plain function whose address fits the table.
template <auto Kernel>
void WithoutResidual(float* out, const float* in, const float* weight, const float* bias,
                     const float*, int oc_begin, int oc_end, int in_ch, size_t plane) {
  Kernel(out, in, weight, bias, oc_begin, oc_end, in_ch, plane);
}

using E = PointwiseEpilogue;

// The three chains come first with block 1. Each pair of epilogue and block occurs once among the
// AVX-512 rows, which the name lookup below relies on, as it returns the first match.
constexpr PointwiseEpilogueVariant kEpilogueRows[] = {
    {"AddChain", Isa::kScalar, &IsaSupportedScalar, E::kAdd, 1, &EpilogueChain<E::kAdd>},
    {"AddReluChain", Isa::kScalar, &IsaSupportedScalar, E::kAddRelu, 1,
     &EpilogueChain<E::kAddRelu>},
    {"ReluChain", Isa::kScalar, &IsaSupportedScalar, E::kRelu, 1, &EpilogueChain<E::kRelu>},
    {"Avx512PointwiseConvAdd8", Isa::kAvx512, &IsaSupportedAvx512, E::kAdd, 8,
     &Avx512PointwiseConvAdd8},
    {"Avx512PointwiseConvAdd4", Isa::kAvx512, &IsaSupportedAvx512, E::kAdd, 4,
     &Avx512PointwiseConvAdd4},
    {"Avx512PointwiseConvAddRelu8", Isa::kAvx512, &IsaSupportedAvx512, E::kAddRelu, 8,
     &Avx512PointwiseConvAddRelu8},
    {"Avx512PointwiseConvAddRelu4", Isa::kAvx512, &IsaSupportedAvx512, E::kAddRelu, 4,
     &Avx512PointwiseConvAddRelu4},
    {"Avx512PointwiseConvRelu8", Isa::kAvx512, &IsaSupportedAvx512, E::kRelu, 8,
     &WithoutResidual<&Avx512PointwiseConvRelu8>},
    {"Avx512PointwiseConvRelu4", Isa::kAvx512, &IsaSupportedAvx512, E::kRelu, 4,
     &WithoutResidual<&Avx512PointwiseConvRelu4>},
};

// Batches are traced under a name of their own, so a trace tells a single image from several.
constexpr const char* DriverOf(PointwiseEpilogue e, bool batch) {
  switch (e) {
    case E::kAdd:
      return batch ? "PointwiseConvAddBatch" : "PointwiseConvAdd";
    case E::kAddRelu:
      return batch ? "PointwiseConvAddReluBatch" : "PointwiseConvAddRelu";
    case E::kRelu:
    default:
      return batch ? "PointwiseConvReluBatch" : "PointwiseConvRelu";
  }
}

// The kernel's name in the table, for the trace.
const char* NameOf(E e, bool eight) {
  // The chains are passed over by their instruction set. Three epilogues with blocks of 8 and 4
  // make the six AVX-512 rows, so the empty name is only a fallback.
  for (const PointwiseEpilogueVariant& row : kEpilogueRows) {
    if (row.isa == Isa::kAvx512 && row.epilogue == e && row.block == (eight ? 8 : 4)) {
      return row.name;
    }
  }
  return "";
}

// By the epilogue, the layer's sizes and the class of its plane.
using EpilogueRoadKey = std::tuple<int, const void*, int, int, int, int>;

// One store for the whole process, built on first use. The key contains the address of the kernel
// set, so timings of the kernels on lanes are never applied to the AVX-512 ones.
MeasuredRoads<EpilogueRoadKey>& EpilogueMeasured() {
  static MeasuredRoads<EpilogueRoadKey> roads;
  return roads;
}

}  // namespace

std::span<const PointwiseEpilogueVariant> PointwiseEpilogueVariants() { return kEpilogueRows; }

const PointwiseEpilogueKernels& Avx512PointwiseEpilogueKernels() {
  // All six members have the same type, so the order alone ties a kernel to its epilogue and
  // block; a swap would compile and give wrong results.
  static constexpr PointwiseEpilogueKernels k{&Avx512PointwiseConvAdd8,
                                              &Avx512PointwiseConvAdd4,
                                              &Avx512PointwiseConvAddRelu8,
                                              &Avx512PointwiseConvAddRelu4,
                                              &WithoutResidual<&Avx512PointwiseConvRelu8>,
                                              &WithoutResidual<&Avx512PointwiseConvRelu4>};
  return k;
}

void PointwiseEpilogueAvx512(float* out, const float* in, const float* weight, const float* bias,
                             const float* residual, int batch, int out_ch, int in_ch, size_t plane,
                             PointwiseEpilogue epilogue, PointwiseEpilogueRoad general,
                             const PointwiseEpilogueKernels& kernels) {
  const bool several = batch > 1;
  // The block and its kernel: the ReLU forms by the ReLU block rule, the add by the output block
  // (the 8-channel kernel where the 8-block rule holds alone, for one image; for block 8 exactly,
  // for a batch).
  int block = 4;
  bool eight = false;
  if (epilogue == E::kAdd) {
    // The block sets the size of a work unit, not the width of the kernel. It can be 16, for which
    // no epilogue kernel exists; the 8 or 4 kernel then covers the unit's 16 channels in several
    // of its own blocks.
    block = PointwiseOutputBlock(out_ch, in_ch, plane);
    // With block 16, one image may still get the 8-channel kernel, while a batch gets the
    // 4-channel one.
    eight = several ? block == 8 : PointwiseUse8Block(out_ch, in_ch, plane);
  } else {
    eight = PointwiseReluUse8Block(out_ch, in_ch, plane);
    block = eight ? 8 : 4;
  }
  PointwiseEpilogueKernel kernel = nullptr;
  switch (epilogue) {
    case E::kAdd:
      kernel = eight ? kernels.add8 : kernels.add4;
      break;
    case E::kAddRelu:
      kernel = eight ? kernels.add_relu8 : kernels.add_relu4;
      break;
    case E::kRelu:
      kernel = eight ? kernels.relu8 : kernels.relu4;
      break;
  }
  const char* driver = DriverOf(epilogue, several);
  // Traced before anything runs, so this step comes first even when the general road is taken. The
  // name comes from the AVX-512 rows even if the caller passed another kernel set.
  TraceVariant(driver, NameOf(epilogue, eight));
  // Rounded up, so that a short last block counts: 40 channels in blocks of 16 give (40 + 15) / 16
  // = 3.
  const int blocks = (out_ch + block - 1) / block;
  const int units = batch * blocks;
  // The first factor is widened before multiplying, so the whole product is computed in 64 bits.
  const int64_t work = static_cast<int64_t>(batch) * out_ch * in_ch * static_cast<int64_t>(plane);
  const bool parallel = several ? work >= 3000000 && units >= 2
                                : PointwiseShouldParallelize(work, units, out_ch, plane);
  const size_t in_image = static_cast<size_t>(in_ch) * plane;
  const size_t out_image = static_cast<size_t>(out_ch) * plane;
  const auto rules = [&] {
    RunSplitIf(parallel, units, [&](int begin, int end) {
      for (int u = begin; u < end; ++u) {
        // Units run image by image. With 3 blocks per image, unit 7 is image 2, block 1.
        const int n = u / blocks, b = u % blocks;
        // The offset is applied only to a real residual, so a null one reaches the kernel as null.
        const float* res = residual != nullptr ? residual + n * out_image : nullptr;
        // The end is cut to the channel count: for 40 channels in blocks of 16, the last unit
        // covers 32 to 40. Units write separate channel ranges, so they may run at the same time
        // and in any order.
        kernel(out + n * out_image, in + n * in_image, weight, bias, res, b * block,
               std::min((b + 1) * block, out_ch), in_ch, plane);
      }
    });
  };
  const auto other = [&] {
    // The flag is true for both ReLU forms; the null residual sets ReLU alone apart from add and
    // ReLU.
    general(out, in, weight, bias, residual, batch, out_ch, in_ch, plane, epilogue != E::kAdd);
  };
  // An in-place residual is consumed by the first run: only a separate one can be timed.
  if (residual == out) {
    rules();
    TraceVariant(driver, "in place: rule");
    return;
  }
  // Either lambda computes the complete layer, so whichever one runs leaves a finished output. The
  // sizes are keyed exactly but the plane only by its class, so planes of one class share a
  // measurement.
  const bool ruled =
      EpilogueMeasured().Run(EpilogueRoadKey{static_cast<int>(epilogue), &kernels, batch, out_ch,
                                             in_ch, PlaneClass(plane)},
                             rules, other);
  TraceVariant(driver, ruled ? "measured: blocks" : "measured: general");
}

}  // namespace tavix::detail::kernels
