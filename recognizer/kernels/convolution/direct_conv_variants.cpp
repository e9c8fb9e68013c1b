/*
 * Builds one fixed table of direct convolution kernels and tells whether a given kernel can serve
 * a given call. The names, block sizes and run functions are parallel lists indexed by the
 * enumerator's value, so all of them must follow the enumerator's order. The table is filled on
 * first use and only read afterwards. The fit test looks at the call's shape, padding and ReLU
 * flag but not at the processor, for which a row carries its own check.
 */
#include <array>

#include "recognizer/kernels/convolution/direct_conv.h"

namespace tavix::detail::kernels {
namespace {

constexpr const char* kNames[] = {
    "Avx512Conv2dGeneric", "Avx512Conv3x3",       "Avx512Conv3x3Block8",   "Avx512ConvRectOc4",
    "Avx512ConvSquareOc4", "Avx512ConvSquareOc8", "Avx512Conv2x2ValidOc4", "Avx512Conv2x2Valid"};
constexpr int kBlocks[] = {1, 4, 8, 4, 4, 8, 4, 1};
constexpr int kRowCount = static_cast<int>(DirectKernel::kCount);
// Only the lengths are checked: two entries swapped in one list still compile and mislabel their
// rows.
static_assert(std::size(kNames) == kRowCount && std::size(kBlocks) == kRowCount);

using Rows = std::array<DirectConvVariant, kRowCount>;

const Rows& Table() {
  static const Rows rows = [] {
    Rows r{};
    const auto runs = Avx512DirectConvRuns();
    for (int i = 0; i < kRowCount; ++i) {
      r[i] = {kNames[i],  Isa::kAvx512, &IsaSupportedAvx512, static_cast<DirectKernel>(i),
              kBlocks[i], runs[i]};
    }
    return r;
  }();
  return rows;
}

}  // namespace

bool DirectConvTakesRelu(DirectKernel k) {
  return k == DirectKernel::kConv3x3 || k == DirectKernel::kConv3x3Block8 ||
         k == DirectKernel::kConv2x2ValidOc4 || k == DirectKernel::kConv2x2Valid;
}

bool DirectConvFits(DirectKernel k, const DirectConvCall& c) {
  // This comes before any shape test, so even the generic kernel is refused when the call wants a
  // ReLU.
  if (c.relu && !DirectConvTakesRelu(k)) return false;
  const int kh = c.kernel_h, kw = c.kernel_w;
  switch (k) {
    case DirectKernel::kGeneric:
    case DirectKernel::kRectOc4:
      return true;
    case DirectKernel::kConv3x3:
    case DirectKernel::kConv3x3Block8:
      return kh == 3 && kw == 3;
    case DirectKernel::kSquareOc4:
    case DirectKernel::kSquareOc8:
      return kh == kw;
    case DirectKernel::kConv2x2ValidOc4:
    case DirectKernel::kConv2x2Valid:
      // The output must be one smaller on both axes: a 5x7 input has to give 4x6, which leaves no
      // room for padding at the bottom or right.
      return kh == 2 && kw == 2 && c.pad_top == 0 && c.pad_left == 0 && c.out_h == c.in_h - 1 &&
             c.out_w == c.in_w - 1;
    case DirectKernel::kCount:
      break;
  }
  return false;
}

std::span<const DirectConvVariant> DirectConvVariants() { return Table(); }

const DirectConvVariant& DirectConvRow(DirectKernel k) { return Table()[static_cast<int>(k)]; }

}  // namespace tavix::detail::kernels
