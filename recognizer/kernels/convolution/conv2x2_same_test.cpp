// Every named 2x2 SAME kernel against the dense convolution's fused multiply-add chain, bit for
// bit: widths around one and two registers (a vector step must end before the last column),
// heights of one row and more, channel ranges around the 8/4/1 blocks starting past channel 0,
// row ranges that stop before the last row or reach it, with and without ReLU and bias. Values
// outside the range keep their sentinel. CMakeLists.txt runs it again without the 8-channel blocks.
#include "recognizer/kernels/convolution/conv2x2_same.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recognizer/kernels/convolution/dense_fma_chain.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"

namespace tavix::detail::kernels::conv2x2_same {
namespace {

using V = Conv2x2SameVariant;
class Conv2x2SameWalk : public VariantWalk<V> {};

struct Case {
  int in_ch, m, h, w, oc_begin, oc_end, row_begin, row_end;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {{3, 8, 1, 1, 0, 8, 0, -1},     {8, 16, 5, 17, 0, 16, -1, -1},
                             {4, 16, 7, 16, 0, 16, 5, 6},   {2, 21, 6, 33, 3, 20, 0, 6},
                             {5, 12, 9, 34, 1, 12, 2, 20},  {1, 9, 4, 40, 0, 9, 3, 4},
                             {16, 8, 33, 65, 0, 8, 10, 33}, {3, 17, 3, 9, 0, 17, 0, 2}};
  int i = 0;
  for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33}) {
    const int m = 1 + i % 13, h = 1 + i % 5;
    cases.push_back({1 + i % 4, m, h, w, 0, m, 0, -1});
    ++i;
  }
  return cases;
}

TEST_P(Conv2x2SameWalk, EqualsTheFmaChainInsideItsRanges) {
  int seed = 90;
  for (const Case& c : Cases()) {
    const auto in = KernelValues(static_cast<size_t>(c.in_ch) * c.h * c.w, ++seed);
    const auto weight = KernelValues(static_cast<size_t>(c.m) * c.in_ch * 4, ++seed);
    const auto bias = KernelValues(c.m, ++seed);
    const std::vector<float> zero(c.m, 0.0f);
    const int r0 = std::max(c.row_begin, 0);
    const int r1 = c.row_end < 0 || c.row_end > c.h ? c.h : c.row_end;
    for (bool relu : {false, true}) {
      for (bool with_bias : {true, false}) {
        const auto want = DenseFmaChain(in, weight, with_bias ? bias : zero, c.in_ch, c.m, c.h, c.w,
                                        c.h, c.w, 2, 2, 1, 1, 0, 0, relu);
        std::vector<float> got(want.size(), -3.0f), expected(want.size(), -3.0f);
        const size_t plane = static_cast<size_t>(c.h) * c.w;
        for (int oc = c.oc_begin; oc < c.oc_end; ++oc) {
          std::copy(want.begin() + oc * plane + r0 * c.w, want.begin() + oc * plane + r1 * c.w,
                    expected.begin() + oc * plane + r0 * c.w);
        }
        Row().kernel(got.data(), in.data(), weight.data(), with_bias ? bias.data() : nullptr,
                     c.oc_begin, c.oc_end, c.in_ch, c.h, c.w, relu, c.row_begin, c.row_end);
        EXPECT_TRUE(SameBits(got, expected))
            << c.in_ch << " to " << c.m << " channels [" << c.oc_begin << ", " << c.oc_end << "), "
            << c.h << "x" << c.w << " rows [" << c.row_begin << ", " << c.row_end << ") relu "
            << relu << " bias " << with_bias;
      }
    }
  }
}

TAVIX_WALK_VARIANTS(Conv2x2SameWalk, V, Conv2x2SameVariants());

}  // namespace
}  // namespace tavix::detail::kernels::conv2x2_same
