// The AVX-512 row of the element-wise table (elementwise_kernels.inc over this unit's vectors).
// The broadcast and in-place forms are the shared drivers around this row's kernels; swish and
// the narrowing copy stay the scalar loops.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "recognizer/kernels/elementwise/elementwise_variants.h"

namespace tavix::detail::kernels {
namespace {

#include "recognizer/kernels/elementwise/lanes_avx512.inc"

}  // namespace

#define TAVIX_ISA_NAME(name) name##Avx512
#include "recognizer/kernels/elementwise/elementwise_kernels.inc"
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
