/*
 * Runs single nodes through RunNode and compares the results with references the tests can trust
 * on their own. Naive computes the plain transposed convolution by scattering each input value,
 * and the activation forms are checked against that result with the activation applied by hand.
 * The fused add and chain forms are compared instead with the same work done as separate nodes, so
 * they rely on the first test holding. The last test fixes the exact error text for malformed
 * inputs.
 */
#include "recognizer/ops/conv_transpose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

// Scatter form of the transposed convolution, straight from its definition.
Tensor Naive(const Tensor& X, const Tensor& Wt, const Tensor* B, int64_t s, int64_t top,
             int64_t left, int64_t bottom, int64_t right, int64_t group) {
  const int64_t N = X.shape[0], C = X.shape[1], H = X.shape[2], W = X.shape[3];
  const int64_t Mg = Wt.shape[1], kh = Wt.shape[2], kw = Wt.shape[3], M = Mg * group;
  // The full scatter spans (H - 1) * s + kh rows, and the pads then crop it. With H = 5, s = 2 and
  // kh = 2 that is 10 rows, and a bottom pad of 1 leaves 9.
  const int64_t OH = (kh - 1) + (H - 1) * s - top - bottom + 1;
  const int64_t OW = (kw - 1) + (W - 1) * s - left - right + 1;
  // Sums are kept in double so that rounding in the reference stays far below the 1e-5 tolerance
  // used against the float kernels.
  std::vector<double> acc(N * M * OH * OW, 0.0);
  for (int64_t n = 0; n < N; ++n)
    for (int64_t c = 0; c < C; ++c)
      for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x)
          for (int64_t m = 0; m < Mg; ++m)
            for (int64_t ky = 0; ky < kh; ++ky)
              for (int64_t kx = 0; kx < kw; ++kx) {
                // Input cell (y, x) lands on a kh by kw patch whose corner is (y * s, x * s),
                // shifted back by the top and left pads. Neighbouring patches overlap when the
                // kernel is larger than the stride, hence the accumulation below.
                const int64_t oy = y * s + ky - top, ox = x * s + kx - left;
                // Pads remove output here instead of adding input, so contributions falling in the
                // cropped border are dropped.
                if (oy < 0 || oy >= OH || ox < 0 || ox >= OW) continue;
                // Input channels are split into equal runs, one per group, and each run feeds its
                // own Mg output channels. With C = 4, group = 2 and Mg = 3, input channel 2 is in
                // group 1 and writes output channels 3 to 5.
                const int64_t oc = (c / (C / group)) * Mg + m;
                acc[((n * M + oc) * OH + oy) * OW + ox] +=
                    double(X.data[((n * C + c) * H + y) * W + x]) *
                    Wt.data[((c * Mg + m) * kh + ky) * kw + kx];
              }
  Tensor out({N, M, OH, OW}, std::vector<float>(acc.size()));
  for (size_t i = 0; i < acc.size(); ++i) {
    // i / (OH * OW) is the plane index over the whole batch, and the modulo turns it into a
    // channel. With M = 5, plane 7 is channel 2 of the second image.
    out.data[i] = static_cast<float>(acc[i] + (B ? B->data[(i / (OH * OW)) % M] : 0.0f));
  }
  return out;
}

TEST(ConvTransposeTest, GeometriesAgainstTheScatterForm) {
  struct Case {
    const char* name;
    std::vector<int64_t> x, w;
    int64_t stride;
    std::vector<int64_t> pads;
    int64_t group;
  };
  // Pads are listed top, left, bottom, right. The third case differs from the first only in its
  // bottom and right pads, which shrinks the output from 10x10 to 9x9.
  const Case cases[] = {
      {"2x2 s2 path", {1, 8, 5, 5}, {8, 4, 2, 2}, 2, {0, 0, 0, 0}, 1},
      {"2x2 s2 batch", {2, 3, 4, 6}, {3, 5, 2, 2}, 2, {0, 0, 0, 0}, 1},
      {"pads 0 0 1 1", {1, 8, 5, 5}, {8, 4, 2, 2}, 2, {0, 0, 1, 1}, 1},
      {"3x3 s1", {1, 3, 6, 6}, {3, 2, 3, 3}, 1, {1, 1, 1, 1}, 1},
      {"groups", {1, 4, 5, 5}, {4, 3, 3, 3}, 2, {1, 1, 1, 1}, 2},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Tensor X = Random(c.x, seed++), Wt = Random(c.w, seed++);
    // Wt.shape[1] counts outputs per group, so the bias needs that times the group count: 3 * 2 =
    // 6 in the grouped case.
    const Tensor B = Random({c.w[1] * c.group}, seed++);
    const Tensor want =
        Naive(X, Wt, &B, c.stride, c.pads[0], c.pads[1], c.pads[2], c.pads[3], c.group);
    const std::vector<std::pair<std::string, Attribute>> attrs = {
        {"strides", Ints({c.stride, c.stride})}, {"pads", Ints(c.pads)}, {"group", Int(c.group)}};
    ExpectClose(RunNode(MakeNode("ConvTranspose", attrs, 3), {&X, &Wt, &B}), want, 1e-5f, c.name);
    // The expected activation is applied to the reference, not to the operator's own output, so an
    // error in the plain path cannot hide one here.
    Tensor relu = want;
    for (float& v : relu.data) v = v > 0 ? v : 0;
    ExpectClose(RunNode(MakeNode("FusedConvTransposeRelu", attrs, 3), {&X, &Wt, &B}), relu, 1e-5f,
                std::string(c.name) + " relu");
    Tensor sig = want;
    for (float& v : sig.data) v = 1 / (1 + std::exp(-v));
    ExpectClose(RunNode(MakeNode("FusedConvTransposeSigmoid", attrs, 3), {&X, &Wt, &B}), sig, 1e-5f,
                std::string(c.name) + " sigmoid");
  }
}

TEST(ConvTransposeTest, FusedFormsEqualTheirComposition) {
  const Tensor X = Random({2, 6, 4, 5}, 1), Wt = Random({6, 3, 2, 2}, 2), B = Random({3}, 3);
  // A 2x2 kernel at stride 2 doubles each side, so the residual for a 4x5 input is 8x10 with the 3
  // output channels of Wt.
  const Tensor R = Random({2, 3, 8, 10}, 4);
  const std::vector<std::pair<std::string, Attribute>> s2 = {{"strides", Ints({2, 2})}};
  Tensor want = RunNode(MakeNode("ConvTranspose", s2, 3), {&X, &Wt, &B});
  for (size_t i = 0; i < want.data.size(); ++i) want.data[i] += R.data[i];
  ExpectClose(RunNode(MakeNode("FusedConvTranspose2x2Add", s2, 4), {&X, &Wt, &B, &R}), want, 1e-6f,
              "2x2 add");
  // The same 480 values as a flat tensor must give the same sum, so the residual is accepted by
  // element count even when its shape is not NCHW.
  const Tensor R_flat({static_cast<int64_t>(R.data.size())}, R.data);
  ExpectClose(RunNode(MakeNode("FusedConvTranspose2x2Add", s2, 4), {&X, &Wt, &B, &R_flat}), want,
              1e-6f, "2x2 add, rank-1 residual");

  // Chain: ReLU stage then sigmoid stage, the second packed as weights followed by biases.
  const Tensor W2 = Random({3, 2, 2, 2}, 5), B2 = Random({2}, 6);
  // The second stage travels as one flat input: 3 * 2 * 2 * 2 = 24 weights, then 2 biases, 26
  // values in all.
  std::vector<float> packed = W2.data;
  packed.insert(packed.end(), B2.data.begin(), B2.data.end());
  const Tensor P({static_cast<int64_t>(packed.size())}, packed);
  const Tensor t = RunNode(MakeNode("FusedConvTransposeRelu", s2, 3), {&X, &Wt, &B});
  const Tensor chain_want = RunNode(MakeNode("FusedConvTransposeSigmoid", s2, 3), {&t, &W2, &B2});
  // The chain node carries no strides, yet both stages upsample by two: 4x5 becomes 8x10 and then
  // 16x20.
  const Tensor chain = RunNode(MakeNode("FusedConvTransposeChain", {}, 4), {&X, &Wt, &B, &P});
  ASSERT_EQ(chain.shape, (std::vector<int64_t>{2, 2, 16, 20}));
  ExpectClose(chain, chain_want, 1e-6f, "chain");
}

TEST(ConvTransposeTest, ErrorTexts) {
  const Tensor X = Random({1, 8, 5, 5}, 1), Wt = Random({8, 4, 2, 2}, 2),
               W6 = Random({6, 4, 2, 2}, 3);
  const Tensor B = Random({4}, 4), B3 = Random({3}, 5), R = Random({1, 4, 10, 11}, 6);
  // After a first stage with 4 output channels, a packed second stage with M outputs holds 16 * M
  // weights and M biases, 17 * M values. This tensor has 32, which fits no whole M.
  const Tensor P_short = Random({8 * 1 * 4 + 1 - 1}, 7);
  const Tensor X3 = Random({8, 5, 5}, 8);
  const std::vector<std::pair<std::string, Attribute>> s2 = {{"strides", Ints({2, 2})}};
  struct Case {
    const char* name;
    Node node;
    std::vector<const Tensor*> in;
    const char* message;
  };
  const Case cases[] = {
      {"rank",
       MakeNode("ConvTranspose", {}, 2),
       {&X3, &Wt},
       "diruv ONNX: ConvTranspose needs NCHW"},
      {"channels",
       MakeNode("ConvTranspose", {}, 2),
       {&X, &W6},
       "diruv ONNX: invalid ConvTranspose channels"},
      {"bias",
       MakeNode("ConvTranspose", s2, 3),
       {&X, &Wt, &B3},
       "diruv ONNX: ConvTranspose bias shape"},
      {"add without strides",
       MakeNode("FusedConvTranspose2x2Add", {}, 4),
       {&X, &Wt, &B, &R},
       "diruv ONNX: invalid FusedConvTranspose2x2Add geometry"},
      {"add residual",
       MakeNode("FusedConvTranspose2x2Add", s2, 4),
       {&X, &Wt, &B, &R},
       "diruv ONNX: FusedConvTranspose2x2Add residual shape"},
      {"add bias",
       MakeNode("FusedConvTranspose2x2Add", s2, 4),
       {&X, &Wt, &B3, &R},
       "diruv ONNX: invalid FusedConvTranspose2x2Add shape"},
      {"add inputs",
       MakeNode("FusedConvTranspose2x2Add", s2, 3),
       {&X, &Wt, &B},
       "diruv ONNX: FusedConvTranspose2x2Add inputs"},
      {"chain packed",
       MakeNode("FusedConvTransposeChain", {}, 4),
       {&X, &Wt, &B, &P_short},
       "diruv ONNX: FusedConvTransposeChain packed weights"},
      {"chain weights",
       MakeNode("FusedConvTransposeChain", {}, 4),
       {&X, &Wt, &B3, &P_short},
       "diruv ONNX: FusedConvTransposeChain weights"},
  };
  // Messages are compared in full, so rewording one in the operator fails here. The "chain
  // weights" case is wrong in both bias and packed input and expects the first-stage message,
  // which fixes the order of those checks.
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { RunNode(c.node, c.in); }), c.message) << c.name;
}

}  // namespace
}  // namespace tavix::detail
