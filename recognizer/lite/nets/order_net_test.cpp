/*
 * Checks the reading-order net against small random graphs: which layouts it accepts, and whether
 * its scores match a plain forward pass in double. OrderFixture writes a graph and keeps the
 * weights it drew, and Reference computes from those same weights, so Model has to run before
 * Reference is used. The last test follows the net's outputs through ReadingOrder and repeats
 * those steps by hand.
 */
#include "recognizer/lite/nets/order_net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/lite/engine/order_features.h"
#include "recognizer/lite/engine/reading_order.h"
#include "recognizer/lite/kernels/kernel_test_util.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

namespace ot = onnx_test;

// A reading-order graph of L layers: model width D, embedding hidden width 12, feed-forward
// width 16, P frequencies, C classes and one extra pair plane. Weights are kept for the
// reference forward pass below.
struct OrderFixture {
  int F = 16, P = 2, D = 8, hidden = 12, ff = 16, C = 10, L = 1;
  int extra_lins = 0;
  float div_value = 8.0f;
  std::vector<float> freq_values = {0.5f, 3.0f};
  struct W {
    int in, out;
    std::vector<float> w, b;
  };
  // Both lists are in the order Build collects them, so an index here names the same layer in the
  // net and in Reference.
  std::vector<W> lins;
  std::vector<std::pair<std::vector<float>, std::vector<float>>> norms;

  // Call it once per fixture: it appends to lins and norms, and a second call would add a second
  // set of weights behind the first. The graph is not meant to be executed, as 3 * D columns run
  // straight into a D-wide product; the net looks at node order and weight shapes.
  LiteModel Model() {
    ot::GraphBuilder g;
    g.Input("x", {-1, F});
    g.Constant("freqs",
               ot::FloatTensor("freqs", {static_cast<int64_t>(freq_values.size())}, freq_values));
    g.Node("Mul", {"x", "freqs"}, {"xf"});
    int seed = 1;
    std::string x = "x";
    auto lin = [&](int in, int out) {
      const std::string name = "l" + std::to_string(lins.size());
      // Braces evaluate their entries from left to right, so the two seeds are fixed and the
      // weights repeat from run to run.
      W w{in, out, kernel_test::Random(static_cast<size_t>(in) * out, seed++, -0.4f, 0.4f),
          kernel_test::Random(out, seed++, -0.2f, 0.2f)};
      g.Initializer(ot::FloatTensor(name + "_w", {in, out}, w.w));
      g.Initializer(ot::FloatTensor(name + "_b", {out}, w.b));
      g.Node("MatMul", {x, name + "_w"}, {name + "_y"});
      // The bias comes first here, which makes Build find the product as the second operand of the
      // Add.
      g.Node("Add", {name + "_b", name + "_y"}, {name + "_z"});
      x = name + "_z";
      lins.push_back(std::move(w));
    };
    auto norm = [&]() {
      const std::string name = "n" + std::to_string(norms.size());
      std::vector<float> gamma = kernel_test::Random(D, seed++, 0.5f, 1.5f);
      std::vector<float> beta = kernel_test::Random(D, seed++, -0.3f, 0.3f);
      g.Initializer(ot::FloatTensor(name + "_g", {D}, gamma));
      g.Initializer(ot::FloatTensor(name + "_b", {D}, beta));
      // This epsilon differs from the net's default of 1e-5, so a net that ignored the attribute
      // would be noticed.
      g.Node("LayerNormalization", {x, name + "_g", name + "_b"}, {name + "_y"},
             {ot::AttrFloat("epsilon", 1e-4f)});
      x = name + "_y";
      norms.emplace_back(gamma, beta);
    };
    // Four coordinates, each with a sine and a cosine per frequency: 16 + 8 * 2 = 32 inputs by
    // default.
    lin(F + 8 * static_cast<int>(freq_values.size()), hidden);
    lin(hidden, D);
    for (int l = 0; l < L; ++l) {
      norm();
      lin(D, 3 * D);
      g.Node("MatMul", {x, x}, {"attn" + std::to_string(l)});  // no weight: skipped
      lin(D, D);
      norm();
      lin(D, ff);
      lin(ff, D);
    }
    norm();
    // Query and key of the precede head, then of the same-block head. The next two layers are the
    // extra head, D wide and so one plane, and the last is the classifier.
    for (int k = 0; k < 4; ++k) lin(D, D);
    lin(D, D);
    lin(D, D);
    lin(D, C);
    for (int k = 0; k < extra_lins; ++k) lin(D, D);
    // The divisor becomes the net's pair scale if it is above 2.
    g.Constant("scale", ot::FloatTensor("scale", {}, {div_value}));
    g.Node("Div", {x, "scale"}, {"y"}).Output("y");
    return DecodeLiteModel(g.Model(13));
  }
};

// Takes the fixture by value, so the weights that Model appends stay in the copy. An empty result
// means that the net was built.
std::string OrderBuildError(OrderFixture f) {
  try {
    OrderNet net(f.Model(), 1);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(LiteOrderNetTest, BuildChecks) {
  EXPECT_EQ(OrderBuildError(OrderFixture()), "");
  OrderFixture more;
  // One layer too many gives 14, and (14 - 9) % 4 is 1.
  more.extra_lins = 1;
  EXPECT_EQ(OrderBuildError(more), "vesk order: unexpected graph layout");
  OrderFixture one_freq;
  // A single value is taken for a scalar multiplier, so no frequencies are found and the layout is
  // refused.
  one_freq.freq_values = {2.0f};
  EXPECT_EQ(OrderBuildError(one_freq), "vesk order: unexpected graph layout");
  OrderFixture no_features;
  // The first embedding then has just the 16 positional inputs, which leaves 16 - 16 = 0 features.
  no_features.F = 0;
  EXPECT_EQ(OrderBuildError(no_features), "vesk order: dims");
  OrderFixture two_layers;
  two_layers.L = 2;
  EXPECT_EQ(OrderBuildError(two_layers), "");
  OrderFixture fixture;
  const OrderNet net(fixture.Model(), 2);
  EXPECT_EQ(net.feat_count(), 16);
  EXPECT_EQ(net.pair_scale(), 8.0f);
  EXPECT_EQ(net.eps(), 1e-4f);
  EXPECT_EQ(net.classes(), 10);
  OrderFixture small_div;
  small_div.div_value = 2.0f;
  // The divisor must exceed 2, so exactly 2 is ignored and the default scale remains.
  EXPECT_EQ(OrderNet(small_div.Model(), 1).pair_scale(), 11.3137083f);
}

// The forward pass written out plainly in double.
struct Reference {
  // Held by reference, so the fixture must outlive this object. The epsilon and scale below repeat
  // the values Model writes and have to change with them.
  const OrderFixture& f;
  double eps = 1e-4, scale = 8.0;

  // Weights are indexed input first, as in the model. The activation is the exact GELU with erf,
  // 0.5 * x * (1 + erf(x / sqrt(2))).
  std::vector<double> Lin(const OrderFixture::W& w, const std::vector<double>& x, int n,
                          bool gelu) const {
    std::vector<double> y(static_cast<size_t>(n) * w.out);
    for (int i = 0; i < n; ++i) {
      for (int o = 0; o < w.out; ++o) {
        double sum = w.b[o];
        for (int k = 0; k < w.in; ++k) sum += x[i * w.in + k] * w.w[k * w.out + o];
        y[i * w.out + o] = gelu ? 0.5 * sum * (1.0 + std::erf(sum / std::sqrt(2.0))) : sum;
      }
    }
    return y;
  }
  // Block l uses norms 2 * l and 2 * l + 1, and the final norm is number 2 * L.
  std::vector<double> Norm(const std::vector<double>& x, int n, int which) const {
    const int D = f.D;
    std::vector<double> y(x.size());
    for (int i = 0; i < n; ++i) {
      double mean = 0, var = 0;
      for (int k = 0; k < D; ++k) mean += x[i * D + k] / D;
      for (int k = 0; k < D; ++k) var += (x[i * D + k] - mean) * (x[i * D + k] - mean) / D;
      for (int k = 0; k < D; ++k) {
        y[i * D + k] = (x[i * D + k] - mean) / std::sqrt(var + eps) * f.norms[which].first[k] +
                       f.norms[which].second[k];
      }
    }
    return y;
  }
  void Run(const std::vector<float>& features, const std::vector<unsigned char>& mask, int n,
           std::vector<double>& precede, std::vector<double>& same,
           std::vector<double>& cls) const {
    const int F = f.F, P = static_cast<int>(f.freq_values.size()), D = f.D, hd = D / 4;
    const int in0 = F + 8 * P;
    std::vector<double> x(static_cast<size_t>(n) * in0);
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < F; ++k) x[i * in0 + k] = features[i * F + k];
      for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < P; ++k) {
          // Multiplied in float like the net does, so both take the sine of the same angle.
          const double a = static_cast<double>(f.freq_values[k] * features[i * F + j]);
          x[i * in0 + F + 2 * j * P + k] = std::sin(a);
          x[i * in0 + F + (2 * j + 1) * P + k] = std::cos(a);
        }
      }
    }
    std::vector<double> h = Lin(f.lins[1], Lin(f.lins[0], x, n, true), n, false);
    for (int l = 0; l < f.L; ++l) {
      const std::vector<double> qkv = Lin(f.lins[2 + 4 * l], Norm(h, n, 2 * l), n, false);
      std::vector<double> attn(static_cast<size_t>(n) * D, 0.0);
      for (int e = 0; e < 4; ++e) {
        for (int i = 0; i < n; ++i) {
          std::vector<double> w(n);
          double top = -1e300, sum = 0;
          for (int j = 0; j < n; ++j) {
            double dot = 0;
            for (int c = 0; c < hd; ++c)
              dot += qkv[i * 3 * D + e * hd + c] * qkv[j * 3 * D + D + e * hd + c];
            // The whole 1 / sqrt(hd) is applied here at once, where the net splits it between
            // queries and keys.
            w[j] = mask[j] ? dot / std::sqrt(static_cast<double>(hd)) : -1e300;
            top = std::max(top, w[j]);
          }
          // Subtracting the top score makes the largest term exp(0) = 1, so nothing overflows and
          // the sum is at least 1 as long as one piece is unmasked.
          for (int j = 0; j < n; ++j) sum += w[j] = mask[j] ? std::exp(w[j] - top) : 0.0;
          for (int c = 0; c < hd; ++c) {
            double o = 0;
            for (int j = 0; j < n; ++j) o += w[j] / sum * qkv[j * 3 * D + 2 * D + e * hd + c];
            attn[i * D + e * hd + c] = o;
          }
        }
      }
      const std::vector<double> p = Lin(f.lins[3 + 4 * l], attn, n, false);
      for (size_t v = 0; v < h.size(); ++v) h[v] += p[v];
      const std::vector<double> ffo =
          Lin(f.lins[5 + 4 * l], Lin(f.lins[4 + 4 * l], Norm(h, n, 2 * l + 1), n, true), n, false);
      for (size_t v = 0; v < h.size(); ++v) h[v] += ffo[v];
    }
    const std::vector<double> t = Norm(h, n, 2 * f.L);
    // Index of the first head layer. With L = 2 it is 10, and the classifier at head + 6 is 16,
    // the last of 17 layers.
    const int head = 2 + 4 * f.L;
    auto pair = [&](int a, int b, bool sum, std::vector<double>& out) {
      const std::vector<double> A = Lin(f.lins[head + a], t, n, false);
      const std::vector<double> B = Lin(f.lins[head + b], t, n, false);
      out.assign(static_cast<size_t>(n) * n, 0.0);
      auto S = [&](int i, int j) {
        double dot = 0;
        for (int c = 0; c < D; ++c) dot += A[i * D + c] * B[j * D + c];
        return dot / scale;
      };
      for (int i = 0; i < n; ++i) {
        // The sum is symmetric in i and j, the difference changes sign when they are swapped.
        for (int j = 0; j < n; ++j) out[i * n + j] = sum ? S(j, i) + S(i, j) : S(i, j) - S(j, i);
      }
    };
    pair(0, 1, false, precede);
    pair(2, 3, true, same);
    cls = Lin(f.lins[head + 6], t, n, false);
  }
};

TEST(LiteOrderNetTest, RunMatchesThePlainForwardPass) {
  // One piece is the smallest real input, and 40 goes past the 32-row tiles of Pair, so a full and
  // a partial tile are both covered.
  for (int n : {1, 3, 40}) {
    for (bool masked : {false, true}) {
      OrderFixture fixture;
      fixture.L = 2;
      const OrderNet net(fixture.Model(), 3);
      const std::vector<float> features =
          kernel_test::Random(static_cast<size_t>(n) * 16, 99, 0, 1);
      std::vector<unsigned char> mask(n, 1);
      // With n = 1 nothing is hidden, as the softmax would have no piece left; that round passes a
      // mask of ones instead.
      if (masked && n > 2) mask[2] = 0;
      // The fill value makes an entry that Run fails to write stand out in the comparison.
      std::vector<float> precede(n * n, -7), same(n * n, -7), cls(n * 10, -7);
      net.Run(features.data(), masked ? mask.data() : nullptr, n, precede.data(), same.data(),
              cls.data(), nullptr);
      std::vector<double> rp, rs, rc;
      Reference{fixture}.Run(features, mask, n, rp, rs, rc);
      for (int k = 0; k < n * n; ++k) {
        ASSERT_NEAR(precede[k], rp[k], 2e-4) << n << " " << k;
        ASSERT_NEAR(same[k], rs[k], 2e-4) << n << " " << k;
      }
      for (int k = 0; k < n * 10; ++k) ASSERT_NEAR(cls[k], rc[k], 2e-4) << n << " " << k;
      // Exact equality holds because the diagonal is a score minus itself.
      for (int i = 0; i < n; ++i) EXPECT_EQ(precede[i * n + i], 0.0f);
      std::vector<float> extra(n * n, -7);
      // Asks for the extra plane as well. Its entries are s[j][i] + s[i][j], and float addition
      // gives the same result in either order, so exact symmetry can be demanded.
      net.Run(features.data(), nullptr, n, precede.data(), same.data(), cls.data(), extra.data());
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) EXPECT_EQ(extra[i * n + j], extra[j * n + i]);
      }
    }
  }
}

TEST(LiteOrderNetTest, ReadingOrderUsesTheNet) {
  OrderFixture fixture;
  const OrderNet net(fixture.Model(), 2);
  std::vector<PieceBox> boxes;
  std::vector<std::string> texts;
  for (int k = 0; k < 7; ++k) {
    // Tops are 0.4 off a whole number, so rounding changes the boxes: piece 4 starts at y = 48.4
    // and is rounded to 48.
    boxes.push_back({10.0f * (k % 3), 12.0f * k + 0.4f, 10.0f * (k % 3) + 30, 12.0f * k + 10});
    texts.push_back(k % 2 ? "Word." : "12) list");
  }
  const std::vector<int> order = ReadingOrder(boxes, texts, 200, 100, true, &net);
  // The same by hand: rounded boxes, features, the net, blocks.
  std::vector<PieceBox> rounded = boxes;
  for (PieceBox& b : rounded) {
    for (float& v : b) v = std::nearbyint(v);
  }
  const std::vector<float> features = OrderFeatures(rounded, 200, 100, texts);
  // Seven pieces give 7 * 7 pair scores, and 7 * 10 class scores with the fixture's 10 classes.
  std::vector<float> precede(49), same(49), cls(70);
  net.Run(features.data(), nullptr, 7, precede.data(), same.data(), cls.data(), nullptr);
  EXPECT_EQ(order, OrderByBlocks(precede.data(), same.data(), rounded, cls.data(), 10, 7));
  std::vector<int> sorted = order;
  // Whatever order the random weights produce, every piece must appear in it exactly once.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace tavix::vesk
