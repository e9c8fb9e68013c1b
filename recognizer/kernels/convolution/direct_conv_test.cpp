// The direct convolution kernels against the dense convolution's fused multiply-add chain, bit
// for bit: every row of the table on the shapes it takes (widths around one and two vectors,
// large right padding, a wide input, channel ranges around the 8/4/1 blocks starting past
// channel 0), and the 3x3 kernels' row ranges, input-plane tables and adding into the output.
// Each runs on AVX-512 registers where the processor has them and, everywhere, on 16 lanes in
// memory through the same kernel code. Values outside the range keep their sentinel.
// CMakeLists.txt runs it again under DIRUV_DISABLE_AVX512_MASK_TAIL.
#include "recognizer/kernels/convolution/direct_conv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "recognizer/kernels/convolution/dense_fma_chain.h"
#include "recognizer/kernels/convolution/lanes_in_memory.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels::direct_conv {
namespace {

// The kernels on 16 lanes in memory: the AVX-512 kernels' own code, run on any processor and
// under the sanitizers, a masked load or store touching only the lanes of its mask.
namespace lanes {
using Vec = MemoryLanes<16>;

bool DirectMaskTailOn() { return SwitchOptOut(switches::kDisableAvx512MaskTail); }

#include "recognizer/kernels/convolution/direct_conv_simd.inc"

bool Always() { return true; }
constexpr const char* kNames[] = {
    "LanesConv2dGeneric", "LanesConv3x3",       "LanesConv3x3Block8",   "LanesConvRectOc4",
    "LanesConvSquareOc4", "LanesConvSquareOc8", "LanesConv2x2ValidOc4", "LanesConv2x2Valid"};
std::vector<DirectConvVariant> Rows() {
  std::vector<DirectConvVariant> rows;
  for (size_t i = 0; i < std::size(kNames); ++i) {
    rows.push_back(
        {kNames[i], Isa::kScalar, &Always, static_cast<DirectKernel>(i), 1, kDirectRuns[i]});
  }
  return rows;
}
const std::vector<DirectConvVariant> kRows = Rows();
}  // namespace lanes

using V = DirectConvVariant;
class DirectConvWalk : public VariantWalk<V> {};

struct Case {
  int in_ch, m, h, w, kh, kw, pad_top, pad_left, pad_bottom, pad_right, oc_begin, oc_end;
  int OutH() const { return h + pad_top + pad_bottom - kh + 1; }
  int OutW() const { return w + pad_left + pad_right - kw + 1; }
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      // 3x3: exactly 16 and then 17 or more columns left after the vectors (large right pad).
      {2, 5, 4, 18, 3, 3, 1, 1, 1, 16, 0, 5},
      {2, 5, 4, 20, 3, 3, 1, 1, 1, 20, 1, 5},
      {3, 9, 5, 34, 3, 3, 0, 0, 0, 0, 0, 9},
      {3, 15, 6, 33, 3, 3, 2, 2, 0, 0, 2, 15},
      // Wide: 32 input channels and 32 interior columns.
      {32, 6, 4, 40, 3, 3, 1, 1, 1, 1, 0, 6},
      {33, 11, 3, 50, 3, 3, 1, 1, 1, 1, 1, 11},
      // 5x5 and 7x7, the lines, a kernel outside the drivers' families.
      {3, 12, 9, 30, 5, 5, 2, 2, 2, 2, 0, 12},
      {2, 13, 10, 40, 7, 7, 3, 3, 3, 3, 1, 13},
      {4, 7, 8, 20, 5, 5, 0, 0, 0, 0, 0, 7},
      {5, 9, 1, 40, 1, 3, 0, 1, 0, 1, 0, 9},
      {3, 6, 12, 35, 1, 5, 0, 0, 0, 0, 0, 6},
      {2, 5, 20, 18, 7, 1, 3, 0, 3, 0, 0, 5},
      {3, 4, 30, 33, 3, 1, 1, 0, 1, 0, 0, 4},
      {2, 10, 5, 38, 1, 7, 0, 3, 0, 3, 3, 10},
      {3, 5, 12, 13, 4, 4, 1, 1, 2, 2, 0, 5},
      // 2x2 without padding.
      {8, 6, 20, 20, 2, 2, 0, 0, 0, 0, 0, 6},
      {3, 7, 3, 17, 2, 2, 0, 0, 0, 0, 1, 7},
      {5, 9, 4, 34, 2, 2, 0, 0, 0, 0, 0, 9},
  };
  // Widths around one and two vectors at every padding of a 3x3, and the 2x2 VALID form.
  int i = 0;
  for (int w : {1, 2, 5, 15, 16, 17, 18, 19, 31, 32, 33, 34, 47, 50}) {
    const int m = 1 + i % 13, h = 2 + i % 4, pad = i % 3;
    cases.push_back({1 + i % 5, m, h, w, 3, 3, pad, pad, pad, pad, i % 2, m});
    cases.push_back({1 + i % 3, m, h, w + 1, 2, 2, 0, 0, 0, 0, 0, m});
    ++i;
  }
  return cases;
}

DirectConvCall CallOf(const Case& c, float* out, const std::vector<float>& in,
                      const std::vector<float>& weight, const float* bias, bool relu) {
  return {out, in.data(), weight.data(), bias, c.oc_begin, c.oc_end,  c.in_ch,    c.h,
          c.w, c.OutH(),  c.OutW(),      c.kh, c.kw,       c.pad_top, c.pad_left, relu};
}

// The reference's values of channels [oc_begin, oc_end), the rest at the sentinel.
std::vector<float> Expected(const std::vector<float>& want, size_t plane, int oc_begin, int oc_end,
                            float sentinel) {
  std::vector<float> e(want.size(), sentinel);
  std::copy(want.begin() + oc_begin * plane, want.begin() + oc_end * plane,
            e.begin() + oc_begin * plane);
  return e;
}

TEST_P(DirectConvWalk, EqualsTheFmaChainOnItsShapes) {
  int seed = 300, walked = 0;
  for (const Case& c : Cases()) {
    const auto in = KernelValues(static_cast<size_t>(c.in_ch) * c.h * c.w, ++seed);
    const auto weight = KernelValues(static_cast<size_t>(c.m) * c.in_ch * c.kh * c.kw, ++seed);
    const auto bias = KernelValues(c.m, ++seed);
    const std::vector<float> zero(c.m, 0.0f);
    const size_t plane = static_cast<size_t>(c.OutH()) * c.OutW();
    for (bool relu : {false, true}) {
      if (!DirectConvFits(Row().kernel, CallOf(c, nullptr, in, weight, nullptr, relu))) continue;
      ++walked;
      for (bool with_bias : {true, false}) {
        const auto want =
            DenseFmaChain(in, weight, with_bias ? bias : zero, c.in_ch, c.m, c.h, c.w, c.OutH(),
                          c.OutW(), c.kh, c.kw, 1, 1, c.pad_top, c.pad_left, relu);
        std::vector<float> got(want.size(), -3.0f);
        Row().run(CallOf(c, got.data(), in, weight, with_bias ? bias.data() : nullptr, relu));
        EXPECT_TRUE(SameBits(got, Expected(want, plane, c.oc_begin, c.oc_end, -3.0f)))
            << c.in_ch << " to " << c.m << " channels [" << c.oc_begin << ", " << c.oc_end << "), "
            << c.h << "x" << c.w << " kernel " << c.kh << "x" << c.kw << " pads " << c.pad_top
            << "," << c.pad_left << "," << c.pad_bottom << "," << c.pad_right << " relu " << relu
            << " bias " << with_bias;
      }
    }
  }
  EXPECT_GT(walked, 0) << "no case fits the row";
}

TAVIX_WALK_VARIANTS(DirectConvWalk, V, DirectConvVariants());
INSTANTIATE_TEST_SUITE_P(OnLanes, DirectConvWalk,
                         ::testing::ValuesIn(RowsOf<V>(std::span(lanes::kRows))), RowName<V>);

// The 3x3 kernels' full arguments: the AVX-512 ones and the same code on lanes.
struct Conv3x3Pair {
  const char* name;
  bool (*supported)();
  decltype(&Avx512Conv3x3) conv3x3;
  decltype(&Avx512Conv3x3Block8) block8;
};
void LanesConv3x3(float* out, const float* in, const float* weight, const float* bias, int oc_begin,
                  int oc_end, int in_ch, int in_h, int in_w, int out_h, int out_w, int pad_top,
                  int pad_left, bool relu, const float* const* input_planes, int row_begin,
                  int row_end, bool accumulate) {
  lanes::DirectConv3x3(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w,
                       pad_top, pad_left, relu, input_planes, row_begin, row_end, accumulate,
                       lanes::DirectMaskTailOn());
}
void LanesConv3x3Block8(float* out, const float* in, const float* weight, const float* bias,
                        int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                        int out_w, int pad_top, int pad_left, bool relu,
                        const float* const* input_planes) {
  lanes::DirectConv3x3Block8(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h,
                             out_w, pad_top, pad_left, relu, input_planes,
                             lanes::DirectMaskTailOn());
}
const Conv3x3Pair kPairs[] = {
    {"Avx512Conv3x3", &IsaSupportedAvx512, &Avx512Conv3x3, &Avx512Conv3x3Block8},
    {"LanesConv3x3", &lanes::Always, &LanesConv3x3, &LanesConv3x3Block8},
};
class DirectConv3x3Args : public VariantWalk<Conv3x3Pair> {};

// The 3x3 reference over rows [r0, r1), each value from its start: the bias, after the old
// output when adding into it.
std::vector<float> Chain3x3(const std::vector<float>& in, const std::vector<float>& weight,
                            const std::vector<float>& bias, std::vector<float> out, const Case& c,
                            int r0, int r1, bool relu, bool accumulate) {
  const int OH = c.OutH(), OW = c.OutW();
  for (int oc = c.oc_begin; oc < c.oc_end; ++oc) {
    for (int y = r0; y < r1; ++y) {
      for (int x = 0; x < OW; ++x) {
        float& o = out[(static_cast<size_t>(oc) * OH + y) * OW + x];
        float acc = accumulate ? o + bias[oc] : bias[oc];
        for (int ic = 0; ic < c.in_ch; ++ic) {
          for (int dy = 0; dy < 3; ++dy) {
            const int iy = y - c.pad_top + dy;
            if (iy < 0 || iy >= c.h) continue;
            for (int dx = 0; dx < 3; ++dx) {
              const int ix = x - c.pad_left + dx;
              if (ix < 0 || ix >= c.w) continue;
              acc = std::fma(weight[((static_cast<size_t>(oc) * c.in_ch + ic) * 3 + dy) * 3 + dx],
                             in[(static_cast<size_t>(ic) * c.h + iy) * c.w + ix], acc);
            }
          }
        }
        o = relu && !(acc > 0.0f) ? 0.0f : acc;
      }
    }
  }
  return out;
}

TEST_P(DirectConv3x3Args, RowRangesPlaneTablesAndAddingIntoTheOutput) {
  struct RangeCase {
    Case c;
    int row_begin, row_end;
  };
  const RangeCase cases[] = {
      {{3, 6, 7, 40, 3, 3, 1, 1, 1, 1, 0, 6}, 2, 5},
      {{2, 7, 5, 18, 3, 3, 1, 1, 1, 16, 1, 7}, -1, -1},
      {{32, 5, 4, 40, 3, 3, 1, 1, 1, 1, 0, 5}, 1, 4},
      {{4, 9, 6, 20, 3, 3, 0, 0, 2, 2, 0, 9}, 0, 3},
  };
  int seed = 500;
  for (const RangeCase& rc : cases) {
    const Case& c = rc.c;
    const size_t in_plane = static_cast<size_t>(c.h) * c.w;
    const auto in = KernelValues(c.in_ch * in_plane, ++seed);
    const auto weight = KernelValues(static_cast<size_t>(c.m) * c.in_ch * 9, ++seed);
    const auto bias = KernelValues(c.m, ++seed);
    const auto old = KernelValues(static_cast<size_t>(c.m) * c.OutH() * c.OutW(), ++seed);
    // The planes in buffers of their own, in reverse order of addresses.
    std::vector<std::vector<float>> own(c.in_ch);
    std::vector<const float*> table(c.in_ch);
    for (int ic = c.in_ch - 1; ic >= 0; --ic) {
      own[ic].assign(in.begin() + ic * in_plane, in.begin() + (ic + 1) * in_plane);
      table[ic] = own[ic].data();
    }
    const int r0 = std::max(rc.row_begin, 0), r1 = rc.row_end < 0 ? c.OutH() : rc.row_end;
    for (bool relu : {false, true}) {
      for (bool accumulate : {false, true}) {
        for (bool planes : {false, true}) {
          std::vector<float> got = old;
          Row().conv3x3(got.data(), planes ? nullptr : in.data(), weight.data(), bias.data(),
                        c.oc_begin, c.oc_end, c.in_ch, c.h, c.w, c.OutH(), c.OutW(), c.pad_top,
                        c.pad_left, relu, planes ? table.data() : nullptr, rc.row_begin, rc.row_end,
                        accumulate);
          EXPECT_TRUE(SameBits(got, Chain3x3(in, weight, bias, old, c, r0, r1, relu, accumulate)))
              << c.in_ch << " to " << c.m << ", " << c.h << "x" << c.w << " rows [" << rc.row_begin
              << ", " << rc.row_end << ") relu " << relu << " accumulate " << accumulate
              << " table " << planes;
        }
      }
      std::vector<float> got = old;
      Row().block8(got.data(), nullptr, weight.data(), bias.data(), c.oc_begin, c.oc_end, c.in_ch,
                   c.h, c.w, c.OutH(), c.OutW(), c.pad_top, c.pad_left, relu, table.data());
      EXPECT_TRUE(SameBits(got, Chain3x3(in, weight, bias, old, c, 0, c.OutH(), relu, false)))
          << "blocks of 8, " << c.in_ch << " to " << c.m << " relu " << relu;
    }
  }
}

// The masked tail multiplies the zeros past the input's right edge where the scalar pixels skip
// those taps: from a start of -0, with every input -0 and every weight positive, each product
// inside the input is -0 and keeps the sum at -0, and a product of a zero read past the edge is
// +0 and turns it to +0. So the right border shows which of the two ended the row.
TEST_P(DirectConv3x3Args, TheMaskedTailEndsARowUnlessSwitchedOff) {
  const Case c{1, 4, 3, 20, 3, 3, 1, 1, 1, 1, 0, 4};  // one vector at 1..16, then 3 columns
  const std::vector<float> in(static_cast<size_t>(c.h) * c.w, -0.0f);
  const std::vector<float> weight(c.m * 9, 0.5f), bias(c.m, -0.0f);
  std::vector<float> got(static_cast<size_t>(c.m) * c.OutH() * c.OutW(), 7.0f);
  Row().conv3x3(got.data(), in.data(), weight.data(), bias.data(), 0, c.m, 1, c.h, c.w, c.OutH(),
                c.OutW(), 1, 1, false, nullptr, -1, -1, false);
  const bool masked = !SwitchPresent(switches::kDisableAvx512MaskTail);
  const float last = got[static_cast<size_t>(1) * c.OutW() + c.OutW() - 1];  // row 1, channel 0
  const float inner = got[static_cast<size_t>(1) * c.OutW() + c.OutW() - 2];
  EXPECT_EQ(std::signbit(last), !masked) << "last column of an interior row";
  EXPECT_TRUE(std::signbit(inner)) << "a column whose taps all lie inside";
  const float border = got[c.OutW() - 1];  // row 0, a border row: scalar either way
  EXPECT_TRUE(std::signbit(border));
}

INSTANTIATE_TEST_SUITE_P(Table, DirectConv3x3Args,
                         ::testing::ValuesIn(RowsOf<Conv3x3Pair>(std::span(kPairs))),
                         RowName<Conv3x3Pair>);

}  // namespace
}  // namespace tavix::detail::kernels::direct_conv
