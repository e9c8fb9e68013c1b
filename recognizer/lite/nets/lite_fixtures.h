// Small generated nets for the tests and benchmarks of the lite engine (no lite model exists
// here): a recogniser, a detector, and a model folder made of the two.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recognizer/lite/engine/lite_onnx.h"
#include "recognizer/lite/kernels/kernel_test_util.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk::lite_fixtures {

namespace ot = onnx_test;
using kernel_test::Random;

// A recogniser of 4 x 4 patches and C = 32 channels (a multiple of every table's block). Glyph
// g (1..4) is a patch whose column g-1 is ink: stem channel g-1 sums that column, so it gives
// HardSwish(4 - 2) there and HardSwish(-2) elsewhere. The block's projection is zero, so the
// residual stream passes unchanged, and head class g reads channel g-1 three times over.
struct RecFixture {
  int C = 32, E = 8, S = 2, K = 5, blocks = 1, dw_taps = 9;
  bool batch_norm = true;
  int extra_convs = 0;
  int head_inputs = 32;
  bool drop_head_bias = false;

  // The graph as a builder, for writing it to a file.
  onnx_test::GraphBuilder Graph() const {
    ot::GraphBuilder g;
    g.Input("x", {1, 1, 4, -1});
    std::vector<float> stem(C * 16, 0.0f);
    for (int c = 0; c < 4; ++c) {
      for (int j = 0; j < 4; ++j) stem[c * 16 + j * 4 + c] = 1.0f;
    }
    g.Initializer(ot::FloatTensor("stem_w", {C, 1, 4, 4}, stem));
    g.Initializer(ot::FloatTensor("stem_b", {C}, std::vector<float>(C, -2.0f)));
    g.Node("Conv", {"x", "stem_w", "stem_b"}, {"s"});
    if (batch_norm) {
      g.Initializer(ot::FloatTensor("bn_g", {C}, std::vector<float>(C, 1.0f)));
      g.Initializer(ot::FloatTensor("bn_b", {C}, std::vector<float>(C, 0.0f)));
      g.Initializer(ot::FloatTensor("bn_m", {C}, std::vector<float>(C, 0.0f)));
      g.Initializer(ot::FloatTensor("bn_v", {C}, std::vector<float>(C, 1.0f)));
      g.Node("BatchNormalization", {"s", "bn_g", "bn_b", "bn_m", "bn_v"}, {"bn"},
             {ot::AttrFloat("epsilon", 0.0f)});
    }
    std::string x = "bn";
    for (int b = 0; b < blocks; ++b) {
      const std::string p = "b" + std::to_string(b) + "_";
      auto conv = [&](const std::string& name, std::vector<int64_t> dims, std::vector<float> w,
                      int bias_size, uint32_t seed) {
        g.Initializer(ot::FloatTensor(p + name + "_w", dims, std::move(w)));
        g.Initializer(ot::FloatTensor(p + name + "_b", {bias_size}, Random(bias_size, seed)));
        g.Node("Conv", {x, p + name + "_w", p + name + "_b"}, {p + name});
        x = p + name;
      };
      conv("dw", {C, 1, 1, dw_taps}, Random(C * dw_taps, 1), C, 2);
      conv("x", {E, C, 1, 1}, Random(E * C, 3), E, 4);
      conv("r", {S, E, 1, 1}, Random(S * E, 5), S, 6);
      conv("e", {E, S, 1, 1}, Random(E * S, 7), E, 8);
      g.Initializer(ot::FloatTensor(p + "p_w", {C, E, 1, 1}, std::vector<float>(C * E, 0.0f)));
      g.Initializer(ot::FloatTensor(p + "p_b", {C}, std::vector<float>(C, 0.0f)));
      g.Node("Conv", {x, p + "p_w", p + "p_b"}, {p + "p"});
      x = p + "p";
    }
    for (int k = 0; k < extra_convs; ++k) {
      g.Initializer(ot::FloatTensor("extra_w", {C, C, 1, 1}, std::vector<float>(C * C, 0.0f)));
      g.Initializer(ot::FloatTensor("extra_b", {C}, std::vector<float>(C, 0.0f)));
      g.Node("Conv", {x, "extra_w", "extra_b"}, {"extra" + std::to_string(k)});
    }
    std::vector<float> head(K * head_inputs, 0.0f);
    for (int cls = 1; cls < K; ++cls) head[cls * head_inputs + cls - 1] = 3.0f;
    g.Initializer(ot::FloatTensor("head_w", {K, head_inputs, 1, 1}, head));
    if (!drop_head_bias) g.Initializer(ot::FloatTensor("head_b", {K}, std::vector<float>(K, 0.0f)));
    g.Node("Conv", {x, "head_w", "head_b"}, {"y"}).Output("y");
    return g;
  }
  LiteModel Model() const { return DecodeLiteModel(Graph().Model(13)); }
};

// A detector of one stride-2 2x2 convolution: plane 0 is a logit of the mean ink of each 2x2
// cell (ink 1 gives +10, paper -10), planes 1 and 2 are the constant distances 3 and 4.
inline onnx_test::GraphBuilder BarDetectorGraph() {
  ot::GraphBuilder g;
  std::vector<float> w(3 * 4, 0.0f);
  for (int t = 0; t < 4; ++t) w[t] = 5.0f;
  g.Input("x", {1, 1, -1, -1})
      .Initializer(ot::FloatTensor("w", {3, 1, 2, 2}, w))
      .Initializer(ot::FloatTensor("b", {3}, {-10.0f, 3.0f, 4.0f}))
      .Node("Conv", {"x", "w", "b"}, {"y"}, {ot::AttrInts("strides", {2, 2})})
      .Output("y");
  return g;
}

// A model folder: meta.json as given, the bar detector and the recogniser `rec`.
inline void WriteFixtureFolder(const std::filesystem::path& folder, const std::string& meta_json,
                               const RecFixture& rec) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "meta.json", std::ios::binary) << meta_json;
  BarDetectorGraph().WriteModel((folder / "det.onnx").string(), 13);
  rec.Graph().WriteModel((folder / "rec.onnx").string(), 13);
}

}  // namespace tavix::vesk::lite_fixtures
