/*
 * Binds every pooling and resize entry to a table row and sends each driver call to the row chosen
 * for this process. A driver fetches the row, passes it through Traced with its own name, then
 * calls the matching entry with its arguments unchanged. The drivers share nothing but that one
 * choice.
 */
#include "recognizer/kernels/pooling/pooling_variants.h"

#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The scalar reference first, then the rows of pooling_avx2.cpp and pooling_avx512.cpp (the average
// pool's AVX2 kernel serves both).
constexpr PoolingVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &MaxPool2x2SameScalar, &MaxPool2x2ValidScalar,
     &AveragePool3x2ValidScalar, &NearestResize2xAddScalar},
    {"avx2", Isa::kAvx2, &IsaSupportedAvx2, &MaxPool2x2SameAvx2, &MaxPool2x2ValidAvx2,
     &AveragePool3x2ValidAvx2, &NearestResize2xAddAvx2},
    {"avx512", Isa::kAvx512, &IsaSupportedAvx512, &MaxPool2x2SameAvx512, &MaxPool2x2ValidAvx512,
     &AveragePool3x2ValidAvx2, &NearestResize2xAddAvx512},
};

}  // namespace

std::span<const PoolingVariant> PoolingVariants() { return kRows; }

const PoolingVariant& ChosenPoolingVariant() {
  // Set on the first call, and only once even if several threads arrive together. The reference
  // points into kRows itself, so the choice test can compare row addresses.
  static const PoolingVariant& chosen = WidestAllowed(PoolingVariants());
  return chosen;
}

// The drivers: the chosen row's entry.

void MaxPool2x2Same(float* out, const float* in, size_t planes, int H, int W) {
  // __func__ gives "MaxPool2x2Same" here, the text by which the choice test looks this driver up,
  // so a rename must reach the test too.
  Traced(ChosenPoolingVariant(), __func__).max_pool2x2_same(out, in, planes, H, W);
}

void MaxPool2x2Valid(float* out, const float* in, size_t planes, int H, int W) {
  Traced(ChosenPoolingVariant(), __func__).max_pool2x2_valid(out, in, planes, H, W);
}

void AveragePool3x2Valid(float* out, const float* in, size_t planes, int H, int W) {
  Traced(ChosenPoolingVariant(), __func__).average_pool3x2_valid(out, in, planes, H, W);
}

void NearestResize2xAdd(float* out, const float* low, const float* skip, int n, int c, int h,
                        int w) {
  Traced(ChosenPoolingVariant(), __func__).nearest_resize2x_add(out, low, skip, n, c, h, w);
}

}  // namespace tavix::detail::kernels
