/*
 * Holds the constant table of 2x2 SAME kernels, AVX2 before AVX-512, and hands it out as a view
 * that stays valid.
 */
#include "recognizer/kernels/convolution/conv2x2_same.h"

namespace tavix::detail::kernels {
namespace {

constexpr Conv2x2SameVariant kRows[] = {
    {"Avx2Conv2x2Same8", Isa::kAvx2, &IsaSupportedAvx2, &Avx2Conv2x2Same8},
    {"Avx512Conv2x2Same8", Isa::kAvx512, &IsaSupportedAvx512, &Avx512Conv2x2Same8},
};

}  // namespace

std::span<const Conv2x2SameVariant> Conv2x2SameVariants() { return kRows; }

}  // namespace tavix::detail::kernels
