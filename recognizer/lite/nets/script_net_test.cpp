/*
 * Checks the script classifier against a slow double-precision model of the same network.
 * ScriptFixture writes a small ONNX graph with random weights and keeps those weights, so that
 * Naive can recompute the probability from the same numbers; Model() therefore has to run before
 * Naive reads the fixture. One test compares the two with direct and Winograd layers, the other
 * breaks one property of the graph or the input at a time and expects the matching error text.
 */
#include "recognizer/lite/nets/script_net.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "recognizer/lite/kernels/kernel_test_util.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

namespace ot = onnx_test;
using kernel_test::Random;

// The default fields give a graph that ScriptNet accepts; a test changes one field before Model()
// to get a rejected one. channels has one more entry than stages, since stage s maps channels[s]
// to channels[s + 1].
struct ScriptFixture {
  std::vector<int> channels = {1, 4, 8, 8, 8};
  int stages = 4;
  int kernel = 3;
  std::vector<int64_t> pool = {2, 2};
  int gemm_rows = 1;
  std::vector<std::vector<float>> weights, biases;
  std::vector<float> gemm_w;
  float gemm_b = -1.0f;

  LiteModel Model() {
    ot::GraphBuilder g;
    g.Input("x", {1, 1, 32, -1});
    const std::vector<ot::AttrSpec> pool_attrs = {ot::AttrInts("kernel_shape", pool),
                                                  ot::AttrInts("strides", {2, 2})};
    g.Node("AveragePool", {"x"}, {"a"}, pool_attrs);
    std::string x = "a";
    // Cleared so that after a second call weights[s] and biases[s] still belong to stage s.
    weights.clear();
    biases.clear();
    for (int s = 0; s < stages; ++s) {
      const int ci = channels[s], co = channels[s + 1];
      const std::string p = "c" + std::to_string(s);
      weights.push_back(
          Random(static_cast<size_t>(co) * ci * kernel * kernel, 10 + s, -0.1f, 0.4f));
      biases.push_back(Random(co, 20 + s, -0.05f, -0.01f));  // a blank line stays 0
      g.Initializer(ot::FloatTensor(p + "_w", {co, ci, kernel, kernel}, weights.back()));
      g.Initializer(ot::FloatTensor(p + "_b", {co}, biases.back()));
      g.Node("Conv", {x, p + "_w", p + "_b"}, {p}, {ot::AttrInts("pads", {1, 1, 1, 1})});
      g.Node("Relu", {p}, {p + "r"});
      g.Node("MaxPool", {p + "r"}, {p + "m"},
             {ot::AttrInts("kernel_shape", {2, 2}), ot::AttrInts("strides", {2, 2})});
      x = p + "m";
    }
    g.Node("GlobalAveragePool", {x}, {"gap"});
    gemm_w = Random(gemm_rows * channels[stages], 30, 0.5f, 1.5f);
    g.Initializer(ot::FloatTensor("gw", {gemm_rows, channels[stages]}, gemm_w));
    g.Initializer(ot::FloatTensor("gb", {1}, {gemm_b}));
    // The graph ends in the bare Gemm value; the sigmoid that Naive applies is added by the net
    // itself, not by a node.
    g.Node("Gemm", {"gap", "gw", "gb"}, {"y"}).Output("y");
    return DecodeLiteModel(g.Model(13));
  }
};

// The classifier in double: pool, four conv + ReLU + max-pool stages over the first 32c + 128
// columns, the mean of the first c final columns, the sigmoid unit.
double Naive(const ScriptFixture& f, const std::vector<float>& line, int H, int W, int64_t v) {
  // c counts final columns of text, as the pooling shrinks each axis by 2 x 2^4 = 32. A width of
  // 96 gives c = 3 and 224 input columns, which end as 7; a width of 0 still counts one column.
  const int64_t c = std::max<int64_t>(1, v / 32);
  const int Wp = static_cast<int>(std::min<int64_t>(32 * c + 128, W));
  int h = H / 2, w = Wp / 2, C = 1;
  std::vector<double> plane(h * w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      plane[y * w + x] = (line[2 * y * W + 2 * x] + line[2 * y * W + 2 * x + 1] +
                          line[(2 * y + 1) * W + 2 * x] + line[(2 * y + 1) * W + 2 * x + 1]) /
                         4.0;
    }
  }
  for (int s = 0; s < 4; ++s) {
    const int Co = f.channels[s + 1];
    std::vector<double> conv(static_cast<size_t>(Co) * h * w);
    for (int o = 0; o < Co; ++o) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          double acc = f.biases[s][o];
          for (int i = 0; i < C; ++i) {
            for (int ky = 0; ky < 3; ++ky) {
              for (int kx = 0; kx < 3; ++kx) {
                const int yy = y + ky - 1, xx = x + kx - 1;
                // Skipping neighbours outside the map equals the zero padding of 1 set by the
                // graph's pads.
                if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                acc += plane[(static_cast<size_t>(i) * h + yy) * w + xx] *
                       f.weights[s][((o * C + i) * 3 + ky) * 3 + kx];
              }
            }
          }
          conv[(static_cast<size_t>(o) * h + y) * w + x] = std::max(acc, 0.0);
        }
      }
    }
    // An odd last row or column is dropped: 400 input columns become 200, 100, 50, 25 and then 12.
    const int hq = h / 2, wq = w / 2;
    plane.assign(static_cast<size_t>(Co) * hq * wq, 0.0);
    for (int o = 0; o < Co; ++o) {
      for (int y = 0; y < hq; ++y) {
        for (int x = 0; x < wq; ++x) {
          const double* p = conv.data() + (static_cast<size_t>(o) * h + 2 * y) * w + 2 * x;
          plane[(static_cast<size_t>(o) * hq + y) * wq + x] =
              std::max({p[0], p[1], p[w], p[w + 1]});
        }
      }
    }
    h = hq;
    w = wq;
    C = Co;
  }
  double z = f.gemm_b;
  // The text width can exceed the line: 1000 gives c = 31, but only 12 final columns exist, so the
  // mean stops there.
  const int counted = static_cast<int>(std::min<int64_t>(c, w));
  for (int k = 0; k < C; ++k) {
    double mean = 0;
    for (int x = 0; x < counted; ++x) {
      for (int y = 0; y < h; ++y) mean += plane[(static_cast<size_t>(k) * h + y) * w + x] / h;
    }
    z += mean / std::max(counted, 1) * f.gemm_w[k];
  }
  return 1.0 / (std::exp(-z) + 1.0);
}

TEST(LiteScriptNetTest, MatchesTheNaiveNetDirectAndWinograd) {
  const int H = 64, W = 400;
  std::vector<float> lines;
  // No text, text well inside the line, a width past its end, and one whose margin is cut off at
  // 400.
  const std::vector<int64_t> widths = {0, 96, 1000, 300};
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::vector<float> line =
        Random(static_cast<size_t>(H) * W, 40 + i, 0.0f, i == 0 ? 0.0f : 1.0f);
    lines.insert(lines.end(), line.begin(), line.end());
  }
  for (bool wino : {false, true}) {
    ScriptFixture f;
    // Set only while the net is built; the checks after unsetenv show that the layers keep the
    // form chosen then.
    if (wino) setenv("DIRUV_VESK_WINO", "1", 1);
    const ScriptNet net(f.Model(), 3);
    unsetenv("DIRUV_VESK_WINO");
    EXPECT_FALSE(net.layers()[0].winograd());  // one input channel: always direct
    EXPECT_EQ(net.layers()[1].winograd(), wino);
    std::vector<float> out(widths.size());
    net.Run(lines.data(), static_cast<int>(widths.size()), H, W, widths.data(), out.data());
    for (size_t i = 0; i < widths.size(); ++i) {
      const std::vector<float> line(lines.begin() + i * H * W, lines.begin() + (i + 1) * H * W);
      EXPECT_NEAR(out[i], Naive(f, line, H, W, widths[i]), 2e-5)
          << "line " << i << " wino " << wino;
    }
    // Zero input leaves only the negative biases, which ReLU turns to 0, so the sigmoid sees just
    // gemm_b = -1 and gives about 0.27.
    EXPECT_LT(out[0], 0.5f);  // a blank line
    EXPECT_GT(out[2], 0.5f);  // a line full of ink
  }
}

TEST(LiteScriptNetTest, BuildAndRunErrors) {
  auto error = [](ScriptFixture f) -> std::string {
    try {
      ScriptNet net(f.Model(), 1);
    } catch (const std::exception& e) {
      return e.what();
    }
    // An empty string means construction succeeded, which fails the comparisons below.
    return "";
  };
  ScriptFixture pool;
  pool.pool = {3, 3};
  EXPECT_EQ(error(pool), "vesk script: pool");
  ScriptFixture five;
  five.kernel = 5;
  EXPECT_EQ(error(five), "vesk script: conv");
  ScriptFixture gemm;
  gemm.gemm_rows = 2;
  EXPECT_EQ(error(gemm), "vesk script: gemm");
  ScriptFixture three;
  three.stages = 3;
  EXPECT_EQ(error(three), "vesk script: unexpected graph layout");
  ScriptFixture wide;
  wide.channels = {2, 4, 8, 8, 8};  // the first layer must read the one pooled channel
  EXPECT_EQ(error(wide), "vesk script: unexpected graph layout");
  ScriptFixture sound;
  // Run checks the height, not the constructor, so this net builds; 48 is 16 more than a multiple
  // of 32.
  const ScriptNet net(sound.Model(), 1);
  const std::vector<float> line(48 * 64, 0.5f);
  const int64_t width = 64;
  float out = 0;
  try {
    net.Run(line.data(), 1, 48, 64, &width, &out);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "vesk script: height must be a multiple of 32");
  }
}

}  // namespace
}  // namespace tavix::vesk
