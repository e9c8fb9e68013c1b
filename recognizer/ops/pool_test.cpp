#include "recognizer/ops/pool.h"

#include <gtest/gtest.h>

#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

// Window by window; padded positions are skipped and do not count.
Tensor Naive(const Tensor& X, int64_t kh, int64_t kw, int64_t sh, int64_t sw,
             std::vector<int64_t> p, bool average) {
  const int64_t N = X.shape[0], C = X.shape[1], H = X.shape[2], W = X.shape[3];
  const int64_t OH = (H + p[0] + p[2] - kh) / sh + 1, OW = (W + p[1] + p[3] - kw) / sw + 1;
  Tensor out({N, C, OH, OW}, std::vector<float>(N * C * OH * OW));
  for (int64_t q = 0; q < N * C; ++q)
    for (int64_t oy = 0; oy < OH; ++oy)
      for (int64_t ox = 0; ox < OW; ++ox) {
        double sum = 0;
        float best = -3.4028235e38f;
        int count = 0;
        for (int64_t ky = 0; ky < kh; ++ky)
          for (int64_t kx = 0; kx < kw; ++kx) {
            const int64_t y = oy * sh + ky - p[0], x = ox * sw + kx - p[1];
            if (y < 0 || y >= H || x < 0 || x >= W) continue;
            const float v = X.data[(q * H + y) * W + x];
            sum += v;
            best = std::max(best, v);
            ++count;
          }
        out.data[(q * OH + oy) * OW + ox] =
            average ? (count ? static_cast<float>(sum / count) : 0.0f) : best;
      }
  return out;
}

TEST(PoolTest, FastPathsAndGeneralPathAgainstNaive) {
  struct Case {
    const char* name;
    std::vector<int64_t> x;
    int64_t kh, kw, sh, sw;
    std::vector<int64_t> pads;  // effective
    const char* auto_pad;
    bool average;
  };
  const Case cases[] = {
      {"max 2x2 same upper (fast)", {1, 8, 5, 7}, 2, 2, 1, 1, {0, 0, 1, 1}, "SAME_UPPER", false},
      {"max 2x2 explicit pads (fast)", {2, 3, 6, 4}, 2, 2, 1, 1, {0, 0, 1, 1}, "NOTSET", false},
      {"max 3x3 s2", {1, 4, 9, 8}, 3, 3, 2, 2, {1, 1, 1, 1}, "NOTSET", false},
      {"avg 3x2 valid (fast)", {1, 5, 8, 9}, 3, 2, 3, 2, {0, 0, 0, 0}, "NOTSET", true},
      {"avg 2x2 s2 padded", {1, 2, 6, 6}, 2, 2, 2, 2, {1, 1, 1, 1}, "NOTSET", true},
      {"avg 3x3 s1", {2, 3, 7, 5}, 3, 3, 1, 1, {1, 1, 1, 1}, "NOTSET", true},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Tensor X = Random(c.x, seed++);
    std::vector<std::pair<std::string, Attribute>> attrs = {{"kernel_shape", Ints({c.kh, c.kw})},
                                                            {"strides", Ints({c.sh, c.sw})},
                                                            {"auto_pad", Str(c.auto_pad)}};
    if (std::string(c.auto_pad) == "NOTSET") attrs.push_back({"pads", Ints(c.pads)});
    const Tensor want = Naive(X, c.kh, c.kw, c.sh, c.sw, c.pads, c.average);
    ExpectClose(PoolOp(MakeNode("Pool", attrs, 1), X, c.average), want, 1e-6f, c.name);
  }
  // A window over padding only averages to 0.
  const Tensor X = Random({1, 1, 2, 2}, 9);
  const Tensor out = PoolOp(
      MakeNode("AveragePool", {{"kernel_shape", Ints({2, 2})}, {"pads", Ints({3, 3, 0, 0})}}, 1), X,
      true);
  EXPECT_EQ(out.data[0], 0.0f);
  const Tensor g = GlobalAveragePoolOp(Values({2, 3, 2}, {1, 3, 2, 4, 5, 7, 0, 2, 1, 1, 8, 10}));
  EXPECT_EQ(g.shape, (std::vector<int64_t>{2, 3, 1, 1}));
  EXPECT_EQ(g.data, (std::vector<float>{2, 3, 6, 1, 1, 9}));
}

TEST(PoolTest, ErrorTexts) {
  const Tensor X = Random({1, 2, 6, 6}, 1), X3 = Random({2, 6, 6}, 2);
  auto kernel = [](std::vector<std::pair<std::string, Attribute>> more) {
    more.push_back({"kernel_shape", Ints({2, 2})});
    return MakeNode("MaxPool", more, 1);
  };
  struct Case {
    const char* name;
    Node node;
    const Tensor* x;
    bool average;
    const char* message;
  };
  const Case cases[] = {
      {"rank", kernel({}), &X3, false, "diruv ONNX: Pool needs NCHW"},
      {"kernel missing", MakeNode("MaxPool", {}, 1), &X, false, "diruv ONNX: pool kernel missing"},
      {"stride 0", kernel({{"strides", Ints({0, 1})}}), &X, false,
       "diruv ONNX: invalid pool parameters"},
      {"kernel 0", MakeNode("MaxPool", {{"kernel_shape", Ints({0, 2})}}, 1), &X, false,
       "diruv ONNX: invalid pool parameters"},
      {"output below 1", MakeNode("MaxPool", {{"kernel_shape", Ints({9, 9})}}, 1), &X, false,
       "diruv ONNX: invalid pool parameters"},
      {"ceil mode", kernel({{"ceil_mode", Int(1)}}), &X, false,
       "diruv ONNX: pool ceil_mode unsupported"},
      {"dilations", kernel({{"dilations", Ints({2, 2})}}), &X, false,
       "diruv ONNX: pool dilations unsupported"},
      {"storage order", kernel({{"storage_order", Int(1)}}), &X, false,
       "diruv ONNX: pool storage_order unsupported"},
      {"count include pad", kernel({{"count_include_pad", Int(1)}, {"pads", Ints({1, 1, 1, 1})}}),
       &X, true, "diruv ONNX: pool count_include_pad unsupported"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { PoolOp(c.node, *c.x, c.average); }), c.message) << c.name;
  }
  // Values that change nothing are accepted.
  EXPECT_EQ(ErrorOf([&] {
              PoolOp(kernel({{"ceil_mode", Int(0)},
                             {"dilations", Ints({1, 1})},
                             {"count_include_pad", Int(1)}}),
                     X, true);
            }),
            "");
  EXPECT_EQ(ErrorOf([&] {
              GlobalAveragePoolOp(Random({2, 3}, 3));
            }),
            "diruv ONNX: GlobalAveragePool rank");
}

}  // namespace
}  // namespace tavix::detail
