#include "recognizer/kernels/expand_gelu/expand_gelu_variants.h"

#include <algorithm>

#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

constexpr ExpandGeluVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &ExpandGeluProjectAddScalar, 1},
    {"avx2", Isa::kAvx2, &IsaSupportedAvx2, &ExpandGeluProjectAddAvx2, 8},
    {"avx512", Isa::kAvx512, &IsaSupportedAvx512, &ExpandGeluProjectAddAvx512, 16},
};

// Below this many multiply-adds a block stays on the calling thread.
constexpr size_t kSplitWork = size_t{1} << 18;

}  // namespace

std::span<const ExpandGeluVariant> ExpandGeluVariants() { return kRows; }

const ExpandGeluVariant& ChosenExpandGeluVariant() {
  static const ExpandGeluVariant& chosen = WidestAllowed(ExpandGeluVariants());
  return chosen;
}

void ExpandGeluProjectAdd(float* out, const float* in, const float* W1, const float* B1,
                          const float* W2, const float* B2, int C, int E, size_t plane) {
  if (out == nullptr || in == nullptr || W1 == nullptr || W2 == nullptr || C <= 0 || E <= 0 ||
      plane == 0) {
    return;
  }
  const ExpandGeluVariant& row = Traced(ChosenExpandGeluVariant(), __func__);
  const size_t tiles = (plane + row.tile - 1) / row.tile;
  const size_t work = 2 * plane * static_cast<size_t>(C) * static_cast<size_t>(E);
  RunSplitIf(work >= kSplitWork && tiles >= 2, static_cast<int>(tiles), [&](int begin, int end) {
    const size_t lo = static_cast<size_t>(begin) * row.tile;
    const size_t hi = std::min(plane, static_cast<size_t>(end) * row.tile);
    row.expand_gelu_project_add(out, in, W1, B1, W2, B2, C, E, plane, lo, hi);
  });
}

}  // namespace tavix::detail::kernels
