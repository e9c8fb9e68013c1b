// Every AVX2 direct convolution kernel against the dense convolution's fused multiply-add chain,
// bit for bit, over the shapes its form takes: widths around one and two registers and the
// stride-2 loads' reach (17 columns: no step may read past the row), pads of 0 to 2 and outputs
// larger than the input, channel ranges around the blocks and starting past channel 0 (6
// channels: a block and two left over), row ranges that stop early, with and without ReLU, bias
// and accumulate. Values outside the range keep what they held. The inputs lie in vectors of their
// exact size, so under ASan a load past the last row is caught. CMakeLists.txt runs it again with
// DIRUV_DISABLE_AVX2_CONV3_X16.
#include "recognizer/kernels/convolution/direct_avx2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recognizer/kernels/convolution/dense_fma_chain.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::direct_avx2 {
namespace {

using V = DirectVariant;
class DirectAvx2Walk : public VariantWalk<V> {};

struct Case {
  int in_ch, m, h, w, kh, kw, pad_top, pad_left, oh, ow;
  int oc_begin, oc_end, row_begin, row_end;
};

int Stride(DirectForm f) {
  return f == DirectForm::kStride2 || f == DirectForm::kStride2Rows ? 2 : 1;
}
bool TakesRows(DirectForm f) {
  return f == DirectForm::kConv3x3 || f == DirectForm::kStride2Rows;
}

// The output side of a kernel k at stride s with `pad` before and as much after.
int Side(int in, int k, int s, int pad) { return (in + 2 * pad - k) / s + 1; }

std::vector<Case> CasesOf(DirectForm f) {
  const int s = Stride(f);
  std::vector<Case> cases;
  int i = 0;
  const auto add_kernel = [&](int kh, int kw, int pt, int pl) {
    for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 18, 19, 24, 31, 33, 40, 49}) {
      const int h = 1 + (i * 7) % 9 + (kh > 1 ? kh - 1 : 0);
      const int m = 1 + i % 11, in_ch = 1 + i % 5;
      const int oh = Side(h, kh, s, pt), ow = Side(w, kw, s, pl);
      ++i;
      if (oh < 1 || ow < 1) continue;
      cases.push_back({in_ch, m, h, w, kh, kw, pt, pl, oh, ow, 0, m, 0, -1});
    }
  };
  switch (f) {
    case DirectForm::kGeneric:
      for (const auto& k : {std::pair{1, 3}, {3, 1}, {1, 5}, {5, 1}, {1, 7}, {7, 1}, {2, 2},
                            {3, 3}, {4, 4}, {5, 5}, {7, 7}, {3, 5}}) {
        add_kernel(k.first, k.second, (k.first - 1) / 2, (k.second - 1) / 2);
        add_kernel(k.first, k.second, 0, 0);
      }
      // An output past the input on the right and below, and one cut short.
      cases.push_back({3, 5, 9, 20, 3, 3, 1, 1, 11, 23, 1, 5, 0, -1});
      cases.push_back({2, 3, 12, 30, 5, 5, 2, 2, 6, 13, 0, 3, 0, -1});
      break;
    case DirectForm::kValid2x2:
      for (int w : {2, 3, 8, 9, 10, 16, 17, 18, 25, 33}) {
        const int h = 2 + i % 5, m = 1 + i % 7;
        cases.push_back({1 + i % 6, m, h, w, 2, 2, 0, 0, h - 1, w - 1, 0, m, 0, -1});
        ++i;
      }
      cases.push_back({8, 9, 20, 30, 2, 2, 0, 0, 19, 29, 2, 7, 0, -1});
      break;
    case DirectForm::kConv3x3:
    case DirectForm::kStride2:
    case DirectForm::kStride2Rows:
      for (int pad : {0, 1, 2}) add_kernel(3, 3, pad, pad);
      add_kernel(3, 3, 1, 0);
      // Six channels over every row: one block of 4 and two through the narrower kernels.
      cases.push_back({5, 6, 11, 37, 3, 3, 1, 1, Side(11, 3, s, 1), Side(37, 3, s, 1), 0, 6, 0, -1});
      cases.push_back({4, 13, 9, 41, 3, 3, 1, 1, Side(9, 3, s, 1), Side(41, 3, s, 1), 1, 12, -1, -1});
      // Outputs past the input's end on the right and below.
      cases.push_back({3, 9, 10, 35, 3, 3, 1, 1, Side(10, 3, s, 1) + 2, Side(35, 3, s, 1) + 3, 0,
                       9, 0, -1});
      break;
  }
  if (TakesRows(f)) {
    // Row ranges over channel ranges of whole blocks and not (left-over channels one by one).
    const int oh = Side(40, 3, s, 1), ow = Side(45, 3, s, 1);
    cases.push_back({3, 16, 40, 45, 3, 3, 1, 1, oh, ow, 0, 16, 5, 6});
    cases.push_back({3, 16, 40, 45, 3, 3, 1, 1, oh, ow, 8, 16, 2, oh + 5});
    cases.push_back({2, 11, 40, 45, 3, 3, 1, 1, oh, ow, 1, 11, oh - 3, -1});
    cases.push_back({2, 8, 40, 45, 3, 3, 1, 1, oh, ow, 0, 8, 4, 4});
  }
  return cases;
}

TEST_P(DirectAvx2Walk, EqualsTheFmaChainInsideItsRanges) {
  const DirectForm form = Row().form;
  const int s = Stride(form);
  int seed = 300;
  for (const Case& c : CasesOf(form)) {
    const auto in = KernelValues(static_cast<size_t>(c.in_ch) * c.h * c.w, ++seed);
    const auto weight = KernelValues(static_cast<size_t>(c.m) * c.in_ch * c.kh * c.kw, ++seed);
    const auto bias = KernelValues(c.m, ++seed);
    const auto before = KernelValues(static_cast<size_t>(c.m) * c.oh * c.ow, ++seed);
    const std::vector<float> zero(c.m, 0.0f);
    const int r0 = std::max(c.row_begin, 0);
    const int r1 = c.row_end < 0 || c.row_end > c.oh ? c.oh : c.row_end;
    const size_t plane = static_cast<size_t>(c.oh) * c.ow;
    for (bool relu : {false, true}) {
      if (relu && form == DirectForm::kGeneric) continue;
      for (bool accumulate : {false, true}) {
        if (accumulate && !TakesRows(form)) continue;
        for (bool with_bias : {true, false}) {
          const auto sums =
              DenseFmaChain(in, weight, with_bias ? bias : zero, c.in_ch, c.m, c.h, c.w, c.oh,
                            c.ow, c.kh, c.kw, s, s, c.pad_top, c.pad_left, false);
          std::vector<float> expected = before;
          for (int oc = c.oc_begin; oc < c.oc_end; ++oc) {
            for (size_t p = oc * plane + r0 * c.ow; p < oc * plane + r1 * c.ow; ++p) {
              const float v = accumulate ? sums[p] + before[p] : sums[p];
              expected[p] = relu && !(v > 0.0f) ? 0.0f : v;
            }
          }
          std::vector<float> got = before;
          Row().run({got.data(), in.data(), weight.data(), with_bias ? bias.data() : nullptr,
                     c.oc_begin, c.oc_end, c.in_ch, c.h, c.w, c.oh, c.ow, c.kh, c.kw, c.pad_top,
                     c.pad_left, relu, c.row_begin, c.row_end, accumulate});
          EXPECT_TRUE(SameBits(got, expected))
              << c.in_ch << " to " << c.m << " channels [" << c.oc_begin << ", " << c.oc_end
              << "), " << c.h << "x" << c.w << " kernel " << c.kh << "x" << c.kw << " pads "
              << c.pad_top << "," << c.pad_left << " out " << c.oh << "x" << c.ow << " rows ["
              << c.row_begin << ", " << c.row_end << ") relu " << relu << " accumulate "
              << accumulate << " bias " << with_bias;
        }
      }
    }
  }
}

TAVIX_WALK_VARIANTS(DirectAvx2Walk, V, DirectAvx2Variants());

// The 3x3 kernel's steps: 16 columns, or 8 under its switch (read once per process).
TEST(DirectAvx2Switches, TheThreeByThreeKernelStepsAsItsSwitchSays) {
  if (!IsaSupportedAvx2()) GTEST_SKIP() << "this processor cannot run the AVX2 rows";
  const auto in = KernelValues(4 * 20 * 40, 7), weight = KernelValues(4 * 4 * 9, 8);
  std::vector<float> out(4 * 20 * 40);
  VariantTrace trace;
  Avx2Conv3x3X16(out.data(), in.data(), weight.data(), nullptr, 0, 4, 4, 20, 40, 20, 40, 1, 1,
                 false, 0, -1, false);
  EXPECT_EQ(trace.Of("Avx2Conv3x3X16"),
            std::vector<std::string>{SwitchPresent(switches::kDisableAvx2Conv3X16) ? "8 columns"
                                                                                  : "16 columns"});
}

}  // namespace
}  // namespace tavix::detail::kernels::direct_avx2
