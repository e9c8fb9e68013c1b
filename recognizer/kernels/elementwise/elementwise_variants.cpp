#include "recognizer/kernels/elementwise/elementwise_variants.h"

namespace tavix::detail::kernels {
namespace {

// elementwise_avx2.cpp and elementwise_avx512.cpp add their rows below the scalar one, widest last.
constexpr ElementwiseVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &ReluScalar, &SigmoidScalar, &HardSigmoidScalar,
     &HardSwishScalar, &SwishScalar, &GeluScalar, &SquareScalar, &ScaleShiftScalar,
     &BinaryElementwiseScalar, &BinaryScalarScalar, &BinaryBroadcastScalar, &BinaryInplaceScalar,
     &BinaryBroadcastRightInplaceScalar, &NarrowInt64ToInt32Scalar},
};

}  // namespace

std::span<const ElementwiseVariant> ElementwiseVariants() { return kRows; }

const ElementwiseVariant& ChosenElementwiseVariant() {
  static const ElementwiseVariant& chosen = WidestAllowed(ElementwiseVariants());
  return chosen;
}

}  // namespace tavix::detail::kernels
