// The AVX-512 stride-2 and concatenated-channel kernels against the scalar row's Conv2d over the
// materialised input, the AVX-512 row's drivers of those shapes (which path each shape takes, and
// its result), and the per-input weight packing's cache. The kernels' switches are read once per
// process: CMakeLists.txt runs this program again under each of them.
#include "recognizer/kernels/convolution/stride2_concat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/road_test_util.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"
#include "recognizer/runtime/weight_owners.h"

namespace tavix::detail::kernels::stride2_concat {
namespace {

// GTEST_SKIP returns from the function it stands in, so this has to be a macro written directly in
// a TEST body; from a helper function it would leave the helper and the test would go on to run
// the kernels.
#define SKIP_WITHOUT_AVX512()                                        \
  if (!IsaSupportedAvx512()) {                                       \
    GTEST_SKIP() << "this processor cannot run the AVX-512 kernels"; \
  }

// Takes the scalar row by its position, the first in the table. Every reference result here comes
// through it, so a change of order in ConvolutionVariants() changes what the kernels are compared
// with.
const ConvolutionVariant& Scalar() { return ConvolutionVariants().front(); }

std::vector<float> Abs(std::vector<float> v) {
  for (float& f : v) f = std::fabs(f);
  return v;
}

// A 3x3 convolution of one image: the scalar row's result and the sum of |w x| (and |bias|)
// of each value, which scales the rounding allowed to a kernel that sums in another order.
struct Conv {
  // The output size is passed in, not derived, so a case can pick any size the padding allows.
  // Only the top and left padding are stored; the padding below and to the right follows from oh
  // and ow.
  int cin, m, h, w, stride, pad_top, pad_left, oh, ow;
  // Layouts are channel-major: `in` is cin planes of h * w, `weight` is m blocks of cin * 9 with
  // the nine taps of one input channel adjacent. Concat relies on this weight order when it cuts
  // out its blocks.
  std::vector<float> in, weight, bias;
  Conv(int cin_, int m_, int h_, int w_, int stride_, int pt, int pl, int oh_, int ow_)
      : cin(cin_),
        m(m_),
        h(h_),
        w(w_),
        stride(stride_),
        pad_top(pt),
        pad_left(pl),
        oh(oh_),
        ow(ow_),
        in(KernelValues(static_cast<size_t>(cin_) * h_ * w_, 31)),
        weight(KernelValues(static_cast<size_t>(m_) * cin_ * 9, 32)),
        bias(KernelValues(m_, 33)) {}
  size_t Plane() const { return static_cast<size_t>(oh) * ow; }
  // Computes the reference on the spot over the current `in`, so a test that edits the input
  // afterwards gets a matching result. Without a bias the driver is handed a null pointer, not
  // zeros.
  std::vector<float> Want(bool relu, bool with_bias = true) const {
    std::vector<float> out(m * Plane());
    Scalar().conv2d(out.data(), in.data(), weight.data(), with_bias ? bias.data() : nullptr, cin, m,
                    h, w, oh, ow, 3, 3, stride, stride, pad_top, pad_left, relu);
    return out;
  }
  // Runs the same convolution on absolute values, which turns each output into the sum of |w x|
  // plus |bias|. No ReLU is needed because nothing can be negative. The bias counts even for tests
  // that pass none, which only widens their tolerance.
  std::vector<float> Magnitude() const {
    const auto ai = Abs(in), aw = Abs(weight), ab = Abs(bias);
    std::vector<float> out(m * Plane());
    Scalar().conv2d(out.data(), ai.data(), aw.data(), ab.data(), cin, m, h, w, oh, ow, 3, 3, stride,
                    stride, pad_top, pad_left, false);
    return out;
  }
};

// Within a few roundings of the reference, scaled by the sum of |w x|; values outside the rows
// [r0, r1) must still hold the sentinel.
::testing::AssertionResult Near(const std::vector<float>& got, const std::vector<float>& want,
                                const std::vector<float>& magnitude, size_t plane, int ow, int r0,
                                int r1, float sentinel) {
  for (size_t i = 0; i < got.size(); ++i) {
    // The remainder drops the channel and the division gives the row: with plane 700 and ow 35,
    // index 740 leaves 40, which is row 1 of channel 1.
    const int row = static_cast<int>((i % plane) / ow);
    if (row < r0 || row >= r1) {
      // An exact comparison is right here: a value nobody wrote keeps its bits, so no tolerance
      // applies.
      if (got[i] != sentinel) return ::testing::AssertionFailure() << "wrote outside at " << i;
      continue;
    }
    // The tolerance follows the size of the summed terms, not of the result, since large terms may
    // cancel to a small value. A magnitude of 50 allows about 1e-4; the 1e-30 keeps the bound
    // above zero when all terms are zero.
    const double bound = 2e-6 * magnitude[i] + 1e-30;
    // Written as a negated <= so that a NaN fails: every comparison with NaN is false, and `>
    // bound` would let it pass. The subtraction is done in double and adds no float rounding of
    // its own.
    if (!(std::fabs(double{got[i]} - want[i]) <= bound)) {
      return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << " against " << want[i]
                                           << " (bound " << bound << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- Stride 2 ------------------------------------------------------------------------------

struct Stride2Case {
  int cin, m, h, w, pad;
};

// Widths around the 16-column tile (its 32 input columns and the packed fetch's one more), pads 0
// to 3, channel counts around the 8/4/1 blocks of the general kernel and the 16/8 of the RGB one.
std::vector<Stride2Case> Stride2Cases() {
  std::vector<Stride2Case> cases = {{3, 16, 64, 70, 1},  {3, 20, 40, 67, 1}, {3, 12, 9, 35, 1},
                                    {16, 13, 33, 66, 1}, {33, 9, 20, 80, 0}, {4, 17, 11, 100, 3}};
  // These are aimed at as output widths; the loop below turns them into input widths.
  const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 34, 35, 64};
  const int in_chs[] = {1, 3, 4, 5, 16, 33};
  const int out_chs[] = {1, 3, 4, 5, 7, 8, 9, 13, 15, 16, 17, 20};
  int i = 0;
  for (int w : widths) {
    for (int twice : {1, 2}) {  // outputs of w columns, at twice the width of input
      // The counter walks the lists with different periods, so sizes and pads vary together
      // without a full product. At i = 13 (w 16, twice 2) this gives 3 inputs, 3 outputs, height
      // 6, width 32 + 1 + 1 = 34 and pad 1, which makes 17 output columns: one past a tile.
      cases.push_back({in_chs[i % 6], out_chs[i % 12], 5 + i % 4, twice * w + 1 + i % 3, i % 4});
      ++i;
    }
  }
  return cases;
}

// Output size of a 3-wide kernel at stride 2 with equal padding on both sides. 70 columns at pad 1
// give 69 / 2 + 1 = 35, the odd remainder being dropped. Division truncates towards zero, so 2
// columns at pad 0 still give -1 / 2 + 1 = 1.
int OutSide(int in, int pad) { return (in + 2 * pad - 3) / 2 + 1; }

TEST(Stride2Kernels, EveryShapeRowRangeAndFetchMode) {
  SKIP_WITHOUT_AVX512();
  for (const Stride2Case& c : Stride2Cases()) {
    const int oh = OutSide(c.h, c.pad), ow = OutSide(c.w, c.pad);
    if (oh < 1 || ow < 1) continue;
    const Conv conv(c.cin, c.m, c.h, c.w, 2, c.pad, c.pad, oh, ow);
    const auto magnitude = conv.Magnitude();
    for (bool relu : {false, true}) {
      const auto want = conv.Want(relu);
      // The pair -1, -1 asks for the whole plane; the other two ask for the first and the last row
      // alone, where the padding above and below comes into play.
      for (const auto& [r0, r1] : {std::pair{-1, -1}, std::pair{0, 1}, std::pair{oh - 1, oh}}) {
        // Translates the range as the kernel is expected to read it: a negative start means row 0
        // and a negative end means oh. Near then demands the sentinel everywhere else.
        const int lo = r0 < 0 ? 0 : r0, hi = r1 < 0 ? oh : r1;
        std::vector<float> modes[2];
        for (bool packed : {false, true}) {
          // Filled with 7 rather than zero, so a row written outside the range shows up even if
          // the kernel wrote zeros there.
          std::vector<float> got(want.size(), 7.0f);
          Avx512ConvStride2Packed(got.data(), conv.in.data(), conv.weight.data(), conv.bias.data(),
                                  0, c.m, c.cin, c.h, c.w, oh, ow, c.pad, c.pad, relu, packed,
                                  nullptr, r0, r1);
          EXPECT_TRUE(Near(got, want, magnitude, conv.Plane(), ow, lo, hi, 7.0f))
              << "cin " << c.cin << " m " << c.m << " " << c.h << "x" << c.w << " pad " << c.pad
              << " relu " << relu << " rows " << r0 << ".." << r1 << " packed " << packed;
          // Kept by mode, false at 0 and true at 1, for the bitwise comparison after the loop.
          // That covers rows outside the range too, where both hold the sentinel.
          modes[packed] = got;
        }
        // A tile the gather computes and the packed fetch leaves to scalar pixels gives the same
        // bits: both follow one fused multiply-add chain per value.
        EXPECT_TRUE(SameBits(modes[1], modes[0])) << "cin " << c.cin << " w " << c.w;
        if (c.cin == 3) {
          std::vector<float> rgb(want.size(), 7.0f);
          Avx512ConvStride2Rgb(rgb.data(), conv.in.data(), conv.weight.data(), conv.bias.data(), 0,
                               c.m, c.h, c.w, oh, ow, c.pad, c.pad, relu, true, r0, r1);
          // Compared bit for bit although the two kernels group the outputs into blocks of
          // different sizes: the grouping must not change the order of operations within a single
          // value.
          EXPECT_TRUE(SameBits(rgb, modes[1])) << "RGB kernel m " << c.m << " w " << c.w;
        }
      }
    }
  }
}

// The input side of the last tile of a row: at in_w 2x + 33 a tile at x reads up to column
// ix0 + 32 by gather (inside) and ix0 + 33 by the packed loads (outside), so only the gather takes
// it as a vector. ASan sees any load past the row's end: the input ends where the row does.
TEST(Stride2Kernels, PackedFetchNeedsOneMoreColumn) {
  SKIP_WITHOUT_AVX512();
  // Width 33 gives 16 outputs, one tile at x = 0: the gather ends at column 32, the last one,
  // while the packed loads would need column 33. Width 34 has that column. 65 and 66 repeat the
  // pair for the second tile, at x = 16, and 35 leaves one column after the tile.
  for (int in_w : {33, 34, 35, 65, 66}) {
    const int ow = (in_w - 3) / 2 + 1;
    // Three input rows without padding make a single output row, so the last row of the second
    // channel is also the end of the buffer.
    const Conv conv(2, 5, 3, in_w, 2, 0, 0, 1, ow);
    const auto want = conv.Want(false);
    std::vector<float> gather(want.size()), packed(want.size());
    for (bool mode : {false, true}) {
      Avx512ConvStride2Packed(mode ? packed.data() : gather.data(), conv.in.data(),
                              conv.weight.data(), conv.bias.data(), 0, 5, 2, 3, in_w, 1, ow, 0, 0,
                              false, mode, nullptr, -1, -1);
    }
    EXPECT_TRUE(SameBits(packed, gather)) << "in_w " << in_w;
    EXPECT_TRUE(Near(packed, want, conv.Magnitude(), conv.Plane(), ow, 0, 1, 0.0f));
  }
}

TEST(Stride2Kernels, RgbRowRangeIsClampedToThePlane) {
  SKIP_WITHOUT_AVX512();
  const Conv conv(3, 16, 80, 40, 2, 1, 1, 40, 20);
  const auto want = conv.Want(true);
  struct Range {
    // r0 and r1 are what the kernel is given; lo and hi are the rows it should write in a plane of
    // 40.
    int r0, r1, lo, hi;
  };
  // The cases in turn: an end past the plane, a start before it, a start at its end, a start past
  // it with an open end (52..40, so empty), and an open end from row 5. Empty ranges are expected
  // as 0..0, which makes Near require the sentinel in every row.
  for (const Range& r : {Range{30, 50, 30, 40}, Range{-4, 3, 0, 3}, Range{40, 45, 0, 0},
                         Range{52, -1, 0, 0}, Range{5, -1, 5, 40}}) {
    std::vector<float> got(want.size(), 7.0f);
    Avx512ConvStride2Rgb(got.data(), conv.in.data(), conv.weight.data(), conv.bias.data(), 0, 16,
                         80, 40, 40, 20, 1, 1, true, true, r.r0, r.r1);
    EXPECT_TRUE(Near(got, want, conv.Magnitude(), conv.Plane(), 20, r.lo, r.hi, 7.0f))
        << r.r0 << ".." << r.r1;
  }
}

TEST(Stride2Kernels, PlaneTableReadsPlanesWhereTheyLie) {
  SKIP_WITHOUT_AVX512();
  const Conv conv(5, 12, 40, 70, 2, 1, 1, 20, 35);
  std::vector<std::vector<float>> apart;
  std::vector<const float*> table;
  const size_t plane = 40 * 70;
  for (int c = 0; c < 5; ++c) {
    // Each plane is copied into a vector of its own, so stepping from one plane to the next by a
    // fixed distance would not find the right data.
    apart.emplace_back(conv.in.begin() + c * plane, conv.in.begin() + (c + 1) * plane);
  }
  for (const auto& p : apart) table.push_back(p.data());
  std::vector<float> together(12 * conv.Plane()), scattered(together.size());
  Avx512ConvStride2Packed(together.data(), conv.in.data(), conv.weight.data(), nullptr, 0, 12, 5,
                          40, 70, 20, 35, 1, 1, false, true, nullptr, -1, -1);
  // The contiguous input is null here, so the values can come from the table alone. The table
  // holds bare pointers into `apart`, which has to stay alive until the call returns.
  Avx512ConvStride2Packed(scattered.data(), nullptr, conv.weight.data(), nullptr, 0, 12, 5, 40, 70,
                          20, 35, 1, 1, false, true, table.data(), -1, -1);
  EXPECT_TRUE(SameBits(scattered, together));
  EXPECT_TRUE(
      Near(together, conv.Want(false, false), conv.Magnitude(), conv.Plane(), 35, 0, 20, 0.0f));
}

// ---- Concatenated channels -----------------------------------------------------------------

// `count` inputs of `channels` each, as one concatenated image (Conv's input) and the per-input
// blocks of its weights.
struct Concat {
  // Holds the concatenated image and whole weights for the reference; the per-input views below
  // are taken from the same data, so both sides compute the same sum.
  Conv conv;
  int count, channels;
  // `blocks` is ordered input, output, channel, tap; `taps` is ordered input, channel, tap,
  // output. `taps` is filled for 16 outputs and otherwise stays zero, and NamedInOrder then passes
  // null in its place.
  std::vector<float> blocks, taps;
  Concat(int count_, int channels_, int m, int h, int w, int pad, int oh, int ow, int stride = 1)
      : conv(count_ * channels_, m, h, w, stride, pad, pad, oh, ow),
        count(count_),
        channels(channels_) {
    const int total = count * channels;
    for (int d = 0; d < count; ++d) {
      for (int o = 0; o < m; ++o) {
        for (int k = 0; k < channels * 9; ++k) {
          // In the whole weights an output's channels of all inputs lie together, so one input's
          // share is a slice from each output. With 3 inputs of 16 channels, input 1 of output 2
          // starts at (2 * 48 + 16) * 9 = 1008 and runs for 144 values.
          blocks.push_back(conv.weight[(o * total + d * channels) * 9 + k]);
        }
      }
    }
    taps.resize(blocks.size());
    for (int d = 0; d < count && m == 16; ++d) {
      for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < 9; ++t) {
          for (int o = 0; o < 16; ++o) {
            // Puts the 16 outputs' weights for one channel and tap side by side, the width of one
            // AVX-512 vector of floats. With 16 channels, input 0, channel 1, tap 2, output 3
            // moves from (3 * 16 + 1) * 9 + 2 = 443 to (9 + 2) * 16 + 3 = 179.
            taps[d * 16 * channels * 9 + (c * 9 + t) * 16 + o] =
                blocks[d * 16 * channels * 9 + (o * channels + c) * 9 + t];
          }
        }
      }
    }
  }
  // Points into conv.in without copying, so a later change to conv.in is seen through it.
  const float* Input(int d) const {
    return conv.in.data() + static_cast<size_t>(d) * channels * conv.h * conv.w;
  }
  const float* Block(int d) const { return blocks.data() + d * conv.m * channels * 9; }
};

// The named kernel once per input in order (bias on the first, accumulation after it, ReLU on
// the last) over the given rows.
std::vector<float> NamedInOrder(const Concat& k, bool relu, bool taps, int r0, int r1,
                                float sentinel) {
  const Conv& c = k.conv;
  std::vector<float> out(c.m * c.Plane(), sentinel);
  for (int d = 0; d < k.count; ++d) {
    // The first call overwrites the sentinel and the later ones add to what it left, so the order
    // matters. A ReLU before the last input would cut off negative partial sums that still have
    // terms to come, and a bias on more than one call would be counted repeatedly.
    Avx512ConcatChannelConv2dNamed(
        out.data(), k.Input(d), k.Block(d), d == 0 ? c.bias.data() : nullptr, 0, c.m, k.channels,
        c.h, c.w, c.oh, c.ow, c.pad_top, c.pad_left, relu && d == k.count - 1, r0, r1, d > 0,
        taps && c.m == 16 ? k.taps.data() + d * 16 * k.channels * 9 : nullptr);
  }
  return out;
}

struct ConcatCase {
  int count, channels, m, h, w, pad, oh, ow;
};

// Same-size outputs of interior widths around the 16-column tile (16 and 17 columns left after
// it, one, none: below 16 every pixel is scalar), a valid output (pad 0), 15 and 20 channels.
constexpr ConcatCase kConcatCases[] = {
    {4, 16, 16, 12, 50, 1, 12, 50}, {3, 16, 16, 9, 34, 1, 9, 34}, {2, 16, 16, 8, 33, 1, 8, 33},
    {3, 16, 16, 7, 17, 1, 7, 17},   {2, 16, 16, 6, 15, 1, 6, 15}, {3, 16, 16, 10, 40, 0, 8, 38},
    {2, 16, 15, 9, 40, 1, 9, 40},   {2, 16, 20, 9, 40, 1, 9, 40}, {3, 5, 16, 11, 49, 1, 11, 49},
    {1, 16, 16, 34, 66, 1, 34, 66}};

TEST(ConcatKernels, NamedPerInputEqualsTheConcatenatedConvolution) {
  SKIP_WITHOUT_AVX512();
  for (const ConcatCase& cc : kConcatCases) {
    const Concat k(cc.count, cc.channels, cc.m, cc.h, cc.w, cc.pad, cc.oh, cc.ow);
    const auto magnitude = k.conv.Magnitude();
    for (bool relu : {false, true}) {
      const auto want = k.conv.Want(relu);
      // For 15 and 20 outputs both rounds make the same calls, as NamedInOrder passes the
      // tap-ordered weights only for 16.
      for (bool taps : {false, true}) {
        // Covers the whole plane, two ranges of two rows, and a last row given by its start with
        // the end left open.
        for (const auto& [r0, r1] :
             {std::pair{-1, -1}, std::pair{0, 2}, std::pair{2, 4}, std::pair{cc.oh - 1, -1}}) {
          const int lo = r0 < 0 ? 0 : r0, hi = r1 < 0 ? cc.oh : r1;
          const auto got = NamedInOrder(k, relu, taps, r0, r1, 0.0f);
          EXPECT_TRUE(Near(got, want, magnitude, k.conv.Plane(), cc.ow, lo, hi, 0.0f))
              << cc.count << " x " << cc.channels << " to " << cc.m << " " << cc.h << "x" << cc.w
              << " relu " << relu << " taps " << taps << " rows " << r0 << ".." << r1;
          if (relu) {
            // Near would accept a tiny negative value within its tolerance; after a ReLU there
            // must be none.
            for (float v : got) ASSERT_FALSE(v < 0.0f);
          }
        }
      }
    }
  }
}

// With accumulate, every path adds the old value before the ReLU: the second pass doubles the
// first, and a negative old value that the new sum outweighs comes out positive.
TEST(ConcatKernels, AccumulateAddsTheOldValueFirst) {
  SKIP_WITHOUT_AVX512();
  const Concat k(1, 16, 20, 9, 40, 1, 9, 40);
  const Conv& c = k.conv;
  const auto once = k.conv.Want(false, false);
  std::vector<float> out(once.size(), 0.0f);
  // The first pass overwrites the output and the second adds the same sum to it.
  for (bool acc : {false, true}) {
    Avx512ConcatChannelConv2dNamed(out.data(), k.Input(0), k.Block(0), nullptr, 0, 20, 16, c.h, c.w,
                                   c.oh, c.ow, 1, 1, false, -1, -1, acc, nullptr);
  }
  std::vector<float> twice(once), magnitude = k.conv.Magnitude();
  for (size_t i = 0; i < twice.size(); ++i) {
    twice[i] *= 2.0f;
    // Two passes carry the rounding of two sums, so the allowance doubles with the expected value.
    magnitude[i] *= 2.0f;
  }
  EXPECT_TRUE(Near(out, twice, magnitude, c.Plane(), c.ow, 0, c.oh, 0.0f));

  std::vector<float> old(once.size()), got;
  // Chosen so that the sum is half of `once` and each wrong order shows. For once = 4 the old
  // value is -2 and the answer 2, but a ReLU on the old value first gives 4. For once = -4 the old
  // value is 2 and the answer 0, but a ReLU on the new sum first gives 2.
  for (size_t i = 0; i < old.size(); ++i) old[i] = -0.5f * once[i];
  got = old;
  Avx512ConcatChannelConv2dNamed(got.data(), k.Input(0), k.Block(0), nullptr, 0, 20, 16, c.h, c.w,
                                 c.oh, c.ow, 1, 1, true, -1, -1, true, nullptr);
  for (size_t i = 0; i < got.size(); ++i) {
    const float want = 0.5f * once[i] > 0.0f ? 0.5f * once[i] : 0.0f;
    // `magnitude` was doubled above, so this allows 8e-6 of one pass's sum of |w x|.
    ASSERT_NEAR(got[i], want, 4e-6 * magnitude[i] + 1e-30) << "at " << i;
  }
}

TEST(ConcatKernels, OnePassSkipsNullInputsButNotTheirWeights) {
  SKIP_WITHOUT_AVX512();
  for (int m : {4, 5, 6, 7, 16}) {
    Concat k(3, 8, m, 10, 37, 1, 10, 37);
    // The reference: the middle input's planes zero.
    const size_t each = static_cast<size_t>(8) * 10 * 37;
    // Done before Want and Magnitude run, so the reference sees the zeroed planes while the kernel
    // gets a null pointer instead of them.
    std::fill(k.conv.in.begin() + each, k.conv.in.begin() + 2 * each, 0.0f);
    // The null keeps its place in the list and all three weight blocks are still passed. A kernel
    // that moved on to the next block only for inputs present would apply the second block to the
    // third input.
    const float* inputs[] = {k.Input(0), nullptr, k.Input(2)};
    for (bool relu : {false, true}) {
      std::vector<float> got(m * k.conv.Plane(), 7.0f);
      Avx512ConcatChannelConv2d(got.data(), inputs, 3, k.blocks.data(), k.conv.bias.data(), 8, m,
                                10, 37, 10, 37, 1, 1, relu, 3, -1);
      EXPECT_TRUE(Near(got, k.conv.Want(relu), k.conv.Magnitude(), k.conv.Plane(), 37, 3, 10, 7.0f))
          << "m " << m << " relu " << relu;
    }
  }
  std::vector<float> untouched(16, 7.0f);
  const float* none[] = {nullptr};
  // With no inputs the kernel must return before writing: the output keeps its 7s instead of being
  // cleared. The weights argument merely has to be some non-null pointer here.
  Avx512ConcatChannelConv2d(untouched.data(), none, 0, untouched.data(), nullptr, 1, 1, 4, 4, 4, 4,
                            1, 1, false, -1, -1);
  EXPECT_EQ(untouched, std::vector<float>(16, 7.0f));
}

// ---- The AVX-512 row's drivers -------------------------------------------------------------

struct DriverCase {
  const char* what;
  int cin, m, h, w, oh, ow;
  const char* path;    // the Conv2dStride2Avx512 step in the trace under the default switches
  const char* narrow;  // with the RGB stem's row split and 16-blocks and the 4-blocks off
};

// The first two cases differ in more than rows: the second has the larger plane, 6300 values
// against 4096, and is still expected on the serial path.
constexpr DriverCase kStride2Drivers[] = {
    {"RGB stem, 64 x 64 output, by rows", 3, 16, 128, 128, 64, 64, "rgb-rows", "rgb-serial-8"},
    {"RGB stem, 63 x 100 output, serial blocks of 16", 3, 16, 126, 200, 63, 100, "rgb-serial-16",
     "rgb-serial-8"},
    {"RGB stem of 12 outputs, serial blocks of 8", 3, 12, 40, 40, 20, 20, "rgb-serial-8",
     "rgb-serial-8"},
    {"RGB of 5 outputs, the general kernel in blocks of 4", 3, 5, 40, 40, 20, 20, "stride2-4",
     "stride2-1"},
    {"16 inputs on a small plane, blocks of 8", 16, 9, 40, 40, 20, 20, "stride2-8", "stride2-1"},
    {"a large plane, blocks of 4", 16, 9, 140, 140, 70, 70, "stride2-4", "stride2-1"},
    {"3 outputs, single channels", 5, 3, 30, 30, 15, 15, "stride2-1", "stride2-1"}};

std::string Path(const VariantTrace& trace, const char* driver) {
  // A driver may record several steps, of which the last is taken. If it recorded none, the empty
  // string makes the comparison fail with a readable message.
  const auto steps = trace.Of(driver);
  return steps.empty() ? "" : steps.back();
}

TEST(ConcatAndStride2Drivers, Stride2ShapesTakeTheirPaths) {
  SKIP_WITHOUT_AVX512();
  for (const DriverCase& d : kStride2Drivers) {
    const Conv conv(d.cin, d.m, d.h, d.w, 2, 1, 1, d.oh, d.ow);
    std::vector<float> got(d.m * conv.Plane());
    VariantTrace trace;
    ConvolutionAvx512Row().conv2d_stride2(got.data(), conv.in.data(), conv.weight.data(),
                                          conv.bias.data(), d.cin, d.m, d.h, d.w, d.oh, d.ow, 3, 3,
                                          2, 2, 1, 1, true);
    const bool rows_off = SwitchPresent(switches::kDisableAvx512RgbRowPf);
    const bool tile16_off = SwitchPresent(switches::kDisableAvx512RgbTile16);
    const bool tile4_off = SwitchPresent(switches::kDisableAvx512Stride2BatchTile4);
    // The table lists paths for two settings, so the three switches must be all on or all off.
    // With a mixture, or with the RGB kernel disabled, the path is not checked but the result
    // below still is.
    if (!SwitchPresent(switches::kDisableRgbStride2) && rows_off == tile16_off &&
        tile16_off == tile4_off) {
      EXPECT_EQ(Path(trace, "Conv2dStride2Avx512"), rows_off ? d.narrow : d.path) << d.what;
    }
    EXPECT_TRUE(Near(got, conv.Want(true), conv.Magnitude(), conv.Plane(), d.ow, 0, d.oh, 0.0f))
        << d.what;
  }
}

struct SplitCase {
  const char* what;
  // A function, not a reference, so the row is looked up when the test runs and not while this
  // static table is set up.
  const ConvolutionVariant& (*row)();
  int count, m, h, w, stride, oh, ow;
  const char* path;
  // The path taken instead when a switch is set, up to four of them. Shorter lists leave the
  // remaining entries zero-initialised.
  RoadTurn turns[4];
};

using namespace switches;

// The switches that turn the cases below onto other roads.
const Switch* const kSplitSwitches[] = {&kDisableAvx512ConcatRowPf,
                                        &kDisableAvx512ConcatSplit,
                                        &kDisableAvx512ConcatS2RowPf,
                                        &kEnableAvx512StemSplit,
                                        &kEnableAvx512ConcatRowAccum,
                                        &kEnableAvx512ConcatRowTile,
                                        &kDisableAvx512ConcatSplitParallel,
                                        &kDisableAvx2ConcatSplit,
                                        &kEnableAvx2ConcatRow4,
                                        &kEnableAvx512ConcatTile8};

// clang-format off
const SplitCase kSplitDrivers[] = {
    {"3 x 16 to 16, 64 x 64, by row tiles",
     ConvolutionAvx512Row, 3, 16, 64, 64, 1, 64, 64, "split-rows",
     {{&kDisableAvx512ConcatRowPf, "split-partials"}, {&kDisableAvx512ConcatSplit, "general"},
      {&kEnableAvx512ConcatTile8, "general-tile8"}}},
    {"4 x 16 to 16, 33 x 70, by row tiles",
     ConvolutionAvx512Row, 4, 16, 33, 70, 1, 33, 70, "split-rows",
     {{&kDisableAvx512ConcatRowPf, "split-partials"}, {&kDisableAvx512ConcatSplit, "general"},
      {&kEnableAvx512ConcatTile8, "general-tile8"}}},
    {"2 x 16 is too few channels for the per-input path",
     ConvolutionAvx512Row, 2, 16, 64, 64, 1, 64, 64, "general",
     {{&kEnableAvx512ConcatTile8, "general-tile8"}}},
    {"3 x 16 to 15 outputs",
     ConvolutionAvx512Row, 3, 15, 64, 64, 1, 64, 64, "general",
     {{&kEnableAvx512ConcatRowTile, "general-row-tiles"},
      {&kEnableAvx512ConcatTile8, "general-tile8"}}},
    {"31 rows are too few for the row tiles: per-input partial outputs",
     ConvolutionAvx512Row, 3, 16, 31, 64, 1, 31, 64, "split-partials",
     {{&kDisableAvx512ConcatSplit, "general"},
      {&kEnableAvx512ConcatRowAccum, "split-row-accum"},
      {&kDisableAvx512ConcatSplitParallel, "split-partials-serial"},
      {&kEnableAvx512ConcatTile8, "general-tile8"}}},
    {"2 x 16 to 16 at stride 2, 32 rows",
     ConvolutionAvx512Row, 2, 16, 64, 40, 2, 32, 20, "stride2-rows",
     {{&kEnableAvx512StemSplit, "stem-split"}, {&kDisableAvx512ConcatS2RowPf, "general"}}},
    {"2 x 16 to 16 at stride 2, 31 rows",
     ConvolutionAvx512Row, 2, 16, 62, 40, 2, 31, 20, "general",
     {{&kEnableAvx512StemSplit, "stem-split"}}},
    {"AVX2, 3 x 16 to 16, 40 rows: 4-row tiles",
     ConvolutionAvx2Row, 3, 16, 40, 24, 1, 40, 24, "split-row-tiles",
     {{&kDisableAvx2ConcatSplit, "general"}}},
    {"AVX2, 2 x 16 to 8 at stride 2, 20 rows: one call",
     ConvolutionAvx2Row, 2, 8, 40, 30, 2, 20, 15, "split-serial",
     {{&kDisableAvx2ConcatSplit, "general"}}},
    {"AVX2, 2 x 16 to 8, 400 rows: single rows",
     ConvolutionAvx2Row, 2, 8, 400, 9, 1, 400, 9, "split-rows",
     {{&kEnableAvx2ConcatRow4, "split-row-tiles"}, {&kDisableAvx2ConcatSplit, "general"}}},
    {"AVX2, 2 x 16 to 6: not a multiple of 4",
     ConvolutionAvx2Row, 2, 6, 40, 24, 1, 40, 24, "general", {}},
};
// clang-format on

TEST(ConcatAndStride2Drivers, ConcatenationsTakeTheirPaths) {
  for (const SplitCase& d : kSplitDrivers) {
    const ConvolutionVariant& row = d.row();
    // The table mixes AVX-512 and AVX2 rows, so an unsupported one is passed over by itself;
    // skipping the test would lose the cases this processor can run.
    if (!row.supported()) continue;
    const Concat k(d.count, 16, d.m, d.h, d.w, 1, d.oh, d.ow, d.stride);
    const Conv& conv = k.conv;
    std::vector<const float*> inputs;
    std::vector<int> channels(d.count, 16);
    for (int i = 0; i < d.count; ++i) inputs.push_back(k.Input(i));
    for (bool relu : {false, true}) {
      std::vector<float> got(d.m * conv.Plane());
      // A fresh trace for each call, alive while the driver runs, so the last step read below
      // belongs to this call.
      VariantTrace trace;
      // The driver is given the whole concatenated weights, not Concat's blocks: cutting them up
      // per input is part of what is tested.
      row.concat_channel_conv2d_split(got.data(), inputs.data(), channels.data(), d.count,
                                      conv.weight.data(), conv.bias.data(), d.m, d.h, d.w, d.oh,
                                      d.ow, 3, 3, d.stride, d.stride, 1, 1, relu);
      const std::string path =
          Path(trace, row.isa == Isa::kAvx512 ? "ConcatChannelConv2dSplitAvx512"
                                              : "ConcatChannelConv2dSplitAvx2");
      const std::string want = RoadHere(kSplitSwitches, d.path, d.turns);
      // Where split-rows is expected, split-one-pass is accepted as well; the result check below
      // holds for either.
      EXPECT_TRUE(path == want || (want == "split-rows" && path == "split-one-pass"))
          << d.what << " took " << path << ", not " << want;
      EXPECT_TRUE(Near(got, conv.Want(relu), conv.Magnitude(), conv.Plane(), d.ow, 0, d.oh, 0.0f))
          << d.what << " relu " << relu;
    }
  }
}

// ---- The per-input weight packing ----------------------------------------------------------

TEST(PackConcatWeights, OwnedWeightsAreCachedAndReplacedWeightsRepacked) {
  const int total = 48, count = 3, m = 16;
  const size_t n = static_cast<size_t>(m) * total * 9;
  std::vector<float> arena = KernelValues(n, 41);
  // Saved now because the arena is negated in place later.
  const float first = arena[0];
  PackedConcatWeights a;
  {
    // The inner scope ends this registration before the values change, so the one made further
    // down is a new owner at the same address.
    WeightRegistration owner(arena.data(), n);
    a = PackConcatWeights(arena.data(), count, 16, m, total);
    const PackedConcatWeights again = PackConcatWeights(arena.data(), count, 16, m, total);
    if (!SwitchPresent(switches::kDisableAvx512ConcatWpackCache)) {
      EXPECT_EQ(again.per_input(), a.per_input()) << "the same owned tensor is packed once";
    } else {
      // `a` is still held, so its buffer cannot have been freed and handed out again; a different
      // address therefore means a second packing.
      EXPECT_NE(again.per_input(), a.per_input()) << "no cache: packed at every call";
    }
  }
  // Another model's weights at the same address: a fresh registration, a fresh packing.
  for (float& f : arena) f = -f;
  WeightRegistration next(arena.data(), n);
  const PackedConcatWeights b = PackConcatWeights(arena.data(), count, 16, m, total);
  EXPECT_EQ(a.per_input()[0], first) << "a holder keeps its buffers";
  // The first packed value is weight 0 in either order (output 0, channel 0, tap 0), so its sign
  // tells whether the packing was made from the old or the negated weights.
  EXPECT_EQ(b.per_input()[0], -first);
  if (b.tap_packed() != nullptr) {
    EXPECT_EQ(b.tap_packed()[0], -first);
  }

  // Weights no owner registered are packed anew at every call.
  std::vector<float> loose = KernelValues(n, 42);
  // The packing is a temporary that ends with this statement, so the value is copied out rather
  // than kept as a pointer.
  const float before = PackConcatWeights(loose.data(), count, 16, m, total).per_input()[0];
  // Changes the weights in place at an unchanged address: a packing cached by address alone would
  // still return `before`.
  loose[0] = before + 1.0f;
  EXPECT_EQ(PackConcatWeights(loose.data(), count, 16, m, total).per_input()[0], before + 1.0f);
}

}  // namespace
}  // namespace tavix::detail::kernels::stride2_concat
