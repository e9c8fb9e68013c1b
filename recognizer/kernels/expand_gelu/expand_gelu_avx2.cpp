// The Avx2 row of the expand-GELU-project table (expand_gelu_kernels.inc over this unit's vectors
// of 8 floats).
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/expand_gelu/expand_gelu_variants.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

struct Lanes {
  using Vec = __m256;
  static constexpr size_t kWidth = 8;
  static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static Vec Zero() { return _mm256_setzero_ps(); }
  static Vec Set1(float v) { return _mm256_set1_ps(v); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
};

// The tile shapes of this row and the name its traces go under.
constexpr bool kWideRow = false;
constexpr const char* kKernelName = "Avx2ExpandGeluProjectAdd";
constexpr const char* kTailName = "Avx2ExpandGeluProjectAdd tail";

}  // namespace

#define TAVIX_ISA_NAME(name) name##Avx2
#define TAVIX_KERNEL_NAME(name) Avx2##name
#define TAVIX_EXPAND_PIXEL_TAIL
#include "recognizer/kernels/expand_gelu/expand_gelu_kernels.inc"
#undef TAVIX_EXPAND_PIXEL_TAIL
#undef TAVIX_KERNEL_NAME
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
