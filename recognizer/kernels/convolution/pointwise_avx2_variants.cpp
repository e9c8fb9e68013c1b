/*
 * Puts the three AVX2 1x1 kernels, whose parameter lists differ, behind one call struct so that
 * one loop can run them all. Each adapter unpacks the struct for its kernel, and the table pairs
 * it with the tail that tells a caller which sum to expect.
 */
#include "recognizer/kernels/convolution/pointwise_avx2.h"

namespace tavix::detail::kernels {
namespace {

void RunPointwiseAvx2(const PointwiseAvx2Call& c) {
  Avx2PointwiseConv(c.out, c.in, c.weight, c.bias, c.oc_begin, c.oc_end, c.in_ch, c.plane,
                    c.p_begin, c.p_end);
}
void RunPointwiseAddAvx2(const PointwiseAvx2Call& c) {
  Avx2PointwiseConvAdd(c.out, c.in, c.weight, c.bias, c.residual, c.oc_begin, c.oc_end, c.in_ch,
                       c.plane);
}
void RunPointwiseAddReluAvx2(const PointwiseAvx2Call& c) {
  Avx2PointwiseConvAddRelu(c.out, c.in, c.weight, c.bias, c.residual, c.oc_begin, c.oc_end,
                           c.in_ch, c.plane);
}

constexpr PointwiseAvx2Variant kPointwiseAvx2Rows[] = {
    {"Avx2PointwiseConv", Isa::kAvx2, &IsaSupportedAvx2, Avx2PointwiseTail::kNone, &RunPointwiseAvx2},
    {"Avx2PointwiseConvAdd", Isa::kAvx2, &IsaSupportedAvx2, Avx2PointwiseTail::kAdd,
     &RunPointwiseAddAvx2},
    {"Avx2PointwiseConvAddRelu", Isa::kAvx2, &IsaSupportedAvx2, Avx2PointwiseTail::kAddRelu,
     &RunPointwiseAddReluAvx2},
};

}  // namespace

// The span views a constexpr array of static storage, so callers may keep it.
std::span<const PointwiseAvx2Variant> PointwiseAvx2Variants() { return kPointwiseAvx2Rows; }

}  // namespace tavix::detail::kernels
