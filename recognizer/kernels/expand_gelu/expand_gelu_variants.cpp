#include "recognizer/kernels/expand_gelu/expand_gelu_variants.h"

#include <algorithm>
#include <cstdint>

#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

constexpr ExpandGeluVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &ExpandGeluProjectAddScalar, 1, nullptr},
    {"avx2", Isa::kAvx2, &IsaSupportedAvx2, &Avx2ExpandGeluProjectAdd, 8, nullptr},
    {"avx512", Isa::kAvx512, &IsaSupportedAvx512, &Avx512ExpandGeluProjectAdd, 16,
     &Avx512DepthwiseExpandGeluProjectAdd},
};

}  // namespace

std::span<const ExpandGeluVariant> ExpandGeluVariants() { return kRows; }

// DIRUV_DISABLE_AVX2_EXPAND_GELU keeps the AVX2 row out: a processor without AVX-512 then runs
// the scalar loop.
const ExpandGeluVariant& ChosenExpandGeluVariant() {
  static const ExpandGeluVariant& chosen = []() -> const ExpandGeluVariant& {
    const ExpandGeluVariant& widest = WidestAllowed(ExpandGeluVariants());
    if (widest.isa == Isa::kAvx2 && SwitchPresent(switches::kDisableAvx2ExpandGelu)) {
      return ExpandGeluVariants().front();
    }
    return widest;
  }();
  return chosen;
}

// From 131072 multiply-adds (C E pixels) and 2 tiles. The rule of 3,000,000 and 3 tiles keeps the
// recogniser's blocks (some 2 million multiply-adds a line) on one thread, and its lines ran 12 to
// 15 per cent slower at two threads (35.4 against 31.6 ms at 48 x 320, 132 against 115 ms at
// 48 x 1280); measured at these shapes, the lower rule stays.
bool ExpandGeluSplits(int C, int E, size_t pixels, size_t tiles) {
  const uint64_t work = static_cast<uint64_t>(C) * static_cast<uint64_t>(E) * pixels;
  return work >= 131072 && tiles >= 2;
}

bool DepthwiseExpandGeluFusedAllowed() {
  static const bool allowed =
      SwitchOptIn(switches::kEnableAvx512DwExpandGelu, switches::kDisableAvx512DwExpandGelu);
  return allowed;
}

void ExpandGeluProjectAdd(float* out, const float* in, const float* W1, const float* B1,
                          const float* W2, const float* B2, int C, int E, size_t plane) {
  if (out == nullptr || in == nullptr || W1 == nullptr || W2 == nullptr || C <= 0 || E <= 0 ||
      plane == 0) {
    return;
  }
  const ExpandGeluVariant& row = Traced(ChosenExpandGeluVariant(), __func__);
  const size_t tiles = (plane + row.tile - 1) / row.tile;
  const bool split = ExpandGeluSplits(C, E, plane, tiles);
  TraceVariant("ExpandGeluProjectAdd tiles", split ? "tiles split" : "tiles serial");
  RunSplitIf(split, static_cast<int>(tiles), [&](int begin, int end) {
    const size_t lo = static_cast<size_t>(begin) * row.tile;
    const size_t hi = std::min(plane, static_cast<size_t>(end) * row.tile);
    row.expand_gelu_project_add(out, in, W1, B1, W2, B2, C, E, plane, lo, hi);
  });
}

}  // namespace tavix::detail::kernels
