// Slots 2, 4, 5, 6 and 8 on every table against the formula in the order each Part fixes: the
// bias, then the taps in row-major order (or the reduction in ascending order).
#include <gtest/gtest.h>

#include <vector>

#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/lite/kernels/kernel_test_util.h"

namespace tavix::vesk {
namespace {

using kernel_test::Fused;
using kernel_test::kUnwritten;
using kernel_test::MulAdd;
using kernel_test::Random;
using kernel_test::RefAct;

// Each test runs once for every table that AllTables() lists, and GetParam() is that table. half()
// is half the table's block, the unit in which most tests choose their channel counts.
class LiteConvTest : public ::testing::TestWithParam<const KernelTable*> {
 protected:
  void SetUp() override { LITE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const KernelTable& t() const { return *GetParam(); }
  // Tells the reference loops which rounding to copy: a fused multiply-add rounds once, a separate
  // multiply and add rounds twice. The tests compare with ASSERT_EQ, so the wrong choice would
  // fail on last-bit differences even when a kernel is right.
  bool fused() const { return Fused(GetParam()); }
  int half() const { return t().block / 2; }
};

// The window has 9 taps centred on tap 4, so tap k of output row r reads input row r + k - 4. With
// 4 rows and r = 0, taps 0 to 3 fall on rows -4 to -1 and are left out, taps 4 to 7 read rows 0 to
// 3, and tap 8 is past the end. Rows 1 and 4 are both shorter than the window, so there each
// output is cut at one end or both.
TEST_P(LiteConvTest, DepthwiseConv1d) {
  for (int rows : {1, 4, 9, 30}) {
    for (int C : {1, 5, 17, 20, 48}) {
      const std::vector<float> in = Random(static_cast<size_t>(rows) * C, rows + C);
      const std::vector<float> w = Random(9 * C, 7 + C);
      const std::vector<float> bias = Random(C, 11);
      // Every test prefills its output with kUnwritten, so an element the kernel forgets, or one
      // it should have left alone, shows up in the comparison.
      std::vector<float> out(in.size(), kUnwritten);
      t().LiteDepthwiseConv1d(in.data(), rows, C, w.data(), bias.data(), out.data());
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < C; ++c) {
          float acc = bias[c];
          for (int k = 0; k < 9; ++k) {
            const int s = r + k - 4;
            if (s >= 0 && s < rows) acc = MulAdd(acc, in[s * C + c], w[k * C + c], fused());
          }
          ASSERT_EQ(out[r * C + c], acc) << "rows " << rows << " C " << C << " r " << r;
        }
      }
    }
  }
}

// The cases are brace-initialised in this member order, and K and pad apply to both axes. For {6,
// 7, 3, 2, 1} the output is (6 + 2 - 3) / 2 + 1 = 3 rows by (7 + 2 - 3) / 2 + 1 = 4 columns.
struct ConvShape {
  int H, W, K, stride, pad;
};

// Output size of a square convolution, as the nets compute it.
int OutSize(int in, int K, int stride, int pad) { return (in + 2 * pad - K) / stride + 1; }

TEST_P(LiteConvTest, DepthwiseConv) {
  // {1, 1, 3, 1, 1} gives one output row, so the range [1, OH) is empty and nothing at all may be
  // written. {3, 3, 5, 1, 2} has a kernel larger than its image, so every window hangs over an
  // edge, and {7, 6, 4, 2, 1} has an even kernel with no centre tap.
  const ConvShape shapes[] = {{1, 1, 3, 1, 1}, {6, 7, 3, 2, 1}, {5, 5, 3, 1, 1}, {3, 3, 5, 1, 2},
                              {9, 8, 5, 2, 2}, {8, 8, 7, 1, 3}, {4, 4, 1, 1, 0}, {7, 6, 4, 2, 1}};
  for (const ConvShape& s : shapes) {
    // Half a block, one block, and one and a half blocks: the last needs a full group followed by
    // a half group.
    for (int C : {half(), t().block, 3 * half()}) {
      for (int act : {0, 1, 2}) {
        const int OH = OutSize(s.H, s.K, s.stride, s.pad), OW = OutSize(s.W, s.K, s.stride, s.pad);
        const std::vector<float> in =
            Random(static_cast<size_t>(s.H) * s.W * C, s.H * 31 + C, -2, 2);
        const std::vector<float> w = Random(static_cast<size_t>(s.K) * s.K * C, s.K + C);
        const std::vector<float> bias = Random(C, 5);
        std::vector<float> out(static_cast<size_t>(OH) * OW * C, kUnwritten);
        // Row range [1, OH) only: row 0 must stay unwritten.
        t().LiteDepthwiseConv(in.data(), s.H, s.W, C, w.data(), bias.data(), s.K, s.stride, s.pad,
                              out.data(), OW, 1, OH, act);
        // Rows are placed from the start of the whole output, not from the start of the requested
        // range: row 1 must land at offset OW * C even though it is the first row computed.
        for (int oy = 0; oy < OH; ++oy) {
          for (int ox = 0; ox < OW; ++ox) {
            for (int c = 0; c < C; ++c) {
              const float got = out[(static_cast<size_t>(oy) * OW + ox) * C + c];
              if (oy == 0) {
                ASSERT_EQ(got, kUnwritten);
                continue;
              }
              float acc = bias[c];
              for (int ky = 0; ky < s.K; ++ky) {
                for (int kx = 0; kx < s.K; ++kx) {
                  // With stride 2 and pad 1, output (1, 0) covers image rows 1 to 3 and columns -1
                  // to 1; the taps at column -1 are skipped, which equals padding with zeros.
                  const int y = oy * s.stride - s.pad + ky, x = ox * s.stride - s.pad + kx;
                  if (y < 0 || y >= s.H || x < 0 || x >= s.W) continue;
                  acc = MulAdd(acc, in[(static_cast<size_t>(y) * s.W + x) * C + c],
                               w[(ky * s.K + kx) * C + c], fused());
                }
              }
              ASSERT_EQ(got, RefAct(acc, act, fused()))
                  << "K " << s.K << " s " << s.stride << " C " << C << " at " << oy << "," << ox;
            }
          }
        }
      }
    }
  }
}

// The input has a single channel, so all C outputs at a point read the same pixels and differ only
// in their weights and bias. That is why the index into in has no channel term while the one into
// w does.
TEST_P(LiteConvTest, StemConv) {
  struct Case {
    ConvShape s;
    int OW;  // 0: from the shape
  };
  // 10x10 with OW 8 fills whole fast-path groups; 9 wide with OW 7 fits none.
  const Case cases[] = {{{10, 10, 3, 1, 0}, 8}, {{9, 9, 3, 1, 0}, 7}, {{7, 9, 3, 2, 1}, 0},
                        {{12, 13, 3, 1, 0}, 0}, {{6, 6, 5, 1, 2}, 0}, {{8, 9, 7, 2, 3}, 0},
                        {{9, 9, 8, 1, 0}, 0},   {{5, 5, 3, 1, 1}, 0}};
  for (const Case& cs : cases) {
    const ConvShape& s = cs.s;
    for (int C : {half(), t().block, 3 * half()}) {
      for (int act : {0, 2, 1}) {
        const int OH = OutSize(s.H, s.K, s.stride, s.pad);
        // The two widths given by hand agree with the formula, (10 - 3) / 1 + 1 = 8 and (9 - 3) /
        // 1 + 1 = 7, so in those cases no window leaves the image sideways.
        const int OW = cs.OW != 0 ? cs.OW : OutSize(s.W, s.K, s.stride, s.pad);
        const std::vector<float> in = Random(static_cast<size_t>(s.H) * s.W, s.H + s.W, 0, 1);
        const std::vector<float> w = Random(static_cast<size_t>(s.K) * s.K * C, C + s.K);
        const std::vector<float> bias = Random(C, 13);
        // One row more than the kernel computes, so the bottom rows run past the image too.
        const int rows = OH + 1;
        // The extra row can lie wholly below the image: for {7, 9, 3, 2, 1} OH is 4, and row 4
        // covers image rows 7 to 9 of an image with rows 0 to 6. Its expected value is then the
        // activated bias alone.
        std::vector<float> out(static_cast<size_t>(rows) * OW * C, kUnwritten);
        t().LiteStemConv(in.data(), s.H, s.W, C, w.data(), bias.data(), s.K, s.stride, s.pad,
                         out.data(), OW, 0, rows, act);
        for (int oy = 0; oy < rows; ++oy) {
          for (int ox = 0; ox < OW; ++ox) {
            for (int c = 0; c < C; ++c) {
              float acc = bias[c];
              for (int ky = 0; ky < s.K; ++ky) {
                for (int kx = 0; kx < s.K; ++kx) {
                  const int y = oy * s.stride - s.pad + ky, x = ox * s.stride - s.pad + kx;
                  if (y < 0 || y >= s.H || x < 0 || x >= s.W) continue;
                  acc = MulAdd(acc, in[static_cast<size_t>(y) * s.W + x],
                               w[(ky * s.K + kx) * C + c], fused());
                }
              }
              // Taps outside the image add a zero product or none: the same value.
              ASSERT_EQ(out[(static_cast<size_t>(oy) * OW + ox) * C + c], RefAct(acc, act, fused()))
                  << "K " << s.K << " C " << C << " at " << oy << "," << ox << "," << c;
            }
          }
        }
      }
    }
  }
}

// One call computes count output points from three input rows. Point p reads n = 3 * Cin
// consecutive floats from each row, starting at p * in_stride, so neighbouring points share two of
// their three columns. The kernel gets packed weights while the reference reads the dense ones, so
// an error in the packing fails here too.
TEST_P(LiteConvTest, Conv3x3Row) {
  const int B = t().block;
  for (int Cin : {1, 3, 8}) {
    // Scalar C 5 uses the odd-channel group; 24 and 48 use the vector tables' half groups.
    for (int C : {half(), B, 3 * half(), 5, 24, 48}) {
      // Drops channel counts that are not whole half groups of this table, so 5 runs only where
      // half() is 1 or 5.
      if (C % half() != 0) continue;
      // Count 0 must write nothing; the other counts leave varied remainders whatever number of
      // points a kernel takes at once.
      for (int count : {0, 1, 2, 3, 5, 7, 11, 13, 17, 40}) {
        const int act = count % 3;
        const int n = 3 * Cin, in_stride = Cin;
        const int panels = (C + B - 1) / B;
        std::vector<std::vector<float>> rows, packed;
        std::vector<std::vector<float>> dense;
        for (int k = 0; k < 3; ++k) {
          // Count points need count + 2 columns. With Cin 3 and count 5 a row holds 21 floats, and
          // the last point reads floats 12 to 20.
          rows.push_back(Random(static_cast<size_t>(count + 2) * Cin, 100 + k + Cin, -1, 1));
          dense.push_back(Random(static_cast<size_t>(C) * n, 200 + k + C));
          packed.emplace_back(static_cast<size_t>(panels) * B * n);
          t().LitePackWeights(dense[k].data(), C, n, packed[k].data());
        }
        // The bias is padded with zeros to whole panels, like the weights, so reading a full panel
        // of biases stays inside the buffer when C ends in a partial one.
        std::vector<float> bias(static_cast<size_t>(panels) * B, 0.0f);
        const std::vector<float> real_bias = Random(C, 300);
        std::copy(real_bias.begin(), real_bias.end(), bias.begin());
        // Three spare columns per point and one spare point after the last act as guards against
        // writes past C or past count.
        const int out_stride = C + 3;
        std::vector<float> out(static_cast<size_t>(count + 1) * out_stride, kUnwritten);
        const float* in[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
        const float* w[3] = {packed[0].data(), packed[1].data(), packed[2].data()};
        t().LiteConv3x3Row(in, count, n, in_stride, w, bias.data(), C, out.data(), out_stride, act);
        for (int p = 0; p <= count; ++p) {
          for (int oc = 0; oc < out_stride; ++oc) {
            const float got = out[static_cast<size_t>(p) * out_stride + oc];
            if (p == count || oc >= C) {
              ASSERT_EQ(got, kUnwritten) << "C " << C << " count " << count;
              continue;
            }
            float acc = bias[oc];
            // The sum takes all n taps of row 0, then row 1, then row 2. Float addition is not
            // associative, so another order could change the last bits.
            for (int k = 0; k < 3; ++k) {
              for (int i = 0; i < n; ++i) {
                acc = MulAdd(acc, rows[k][static_cast<size_t>(p) * in_stride + i],
                             dense[k][static_cast<size_t>(oc) * n + i], fused());
              }
            }
            ASSERT_EQ(got, RefAct(acc, act, fused()))
                << "Cin " << Cin << " C " << C << " count " << count << " p " << p << " oc " << oc;
          }
        }
      }
    }
  }
}

// At most four outputs per row, with weights always stored four lanes per input k, whatever n is.
// With rows 0 the buffers are empty and the call only has to return.
TEST_P(LiteConvTest, NarrowPointwiseConv) {
  for (int rows : {0, 1, 7, 8, 17}) {
    for (int n : {1, 2, 4}) {
      const int K = 6, in_stride = 9, out_stride = 5;
      std::vector<float> in = Random(static_cast<size_t>(rows) * in_stride, rows + n, -2, 2);
      // Values beyond K in each row are never read: make them poison.
      for (int r = 0; r < rows; ++r) {
        for (int k = K; k < in_stride; ++k) in[r * in_stride + k] = 1e30f;
      }
      std::vector<float> w = Random(4 * K, 77);
      std::vector<float> bias = Random(4, 78);
      for (int k = 0; k < K; ++k) {
        // Lanes from n up are zero in the weights, but their biases stay random, so a stray write
        // to such a lane would not look like kUnwritten.
        for (int j = n; j < 4; ++j) w[k * 4 + j] = 0.0f;
      }
      std::vector<float> out(static_cast<size_t>(rows) * out_stride, kUnwritten);
      const int act = (rows + n) % 3;
      t().LiteNarrowPointwiseConv(in.data(), rows, K, in_stride, w.data(), bias.data(), n,
                                  out.data(), out_stride, act);
      for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < out_stride; ++j) {
          const float got = out[r * out_stride + j];
          if (j >= n) {
            ASSERT_EQ(got, kUnwritten);
            continue;
          }
          float acc = bias[j];
          for (int k = 0; k < K; ++k)
            acc = MulAdd(acc, in[r * in_stride + k], w[k * 4 + j], fused());
          ASSERT_EQ(got, RefAct(acc, act, fused())) << "rows " << rows << " n " << n << " r " << r;
        }
      }
    }
  }
}

// Without this the parameterised tests above have no tables to run on; TableName gives each
// instance its suffix.
INSTANTIATE_TEST_SUITE_P(Tables, LiteConvTest, ::testing::ValuesIn(kernel_test::AllTables()),
                         kernel_test::TableName);

}  // namespace
}  // namespace tavix::vesk
