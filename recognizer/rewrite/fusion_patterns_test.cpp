// The fusion passes on the small graphs of fusion_cases_test_util.h: the node list, names,
// inputs and outputs the pipeline makes of each, its switches, and the created initializers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "recognizer/rewrite/later_pass_cases_test_util.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/rewrite/rewrite_pipeline.h"
#include "recognizer/rewrite/rewrite_test_util.h"

namespace tavix::detail {
namespace {

using namespace fusion_cases;

class EnvScope {
 public:
  explicit EnvScope(const std::vector<std::pair<std::string, std::string>>& env) : env_(env) {
    for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
  }
  ~EnvScope() {
    for (const auto& [k, v] : env_) unsetenv(k.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> env_;
};

Graph Rewritten(const Case& c) {
  EnvScope env(c.env);
  Graph g = ImportedGraph(Build(c), 13);
  RewriteGraph(g);
  return g;
}

TEST(FusionPatterns, Table) {
  for (const Case& c : AllCases()) {
    EXPECT_EQ(Describe(Rewritten(c)), Want(c)) << c.name;
  }
}

TEST(FusionPatterns, FusedNodesCarryTheirAttributes) {
  for (const Case& c : AllCases()) {
    const Graph g = Rewritten(c);
    for (const Node& n : g.nodes) {
      if (n.op_type == "FusedSEGateMul" && c.name == "se gate 32 channels") {
        EXPECT_FLOAT_EQ(n.Attr("alpha").f, 0.2f);
        EXPECT_FLOAT_EQ(n.Attr("beta").f, 0.5f);
        EXPECT_FALSE(n.attributes.contains("residual"));
      }
      if (n.op_type == "FusedSEGateMul" && c.name == "se residual 8 channels") {
        EXPECT_FLOAT_EQ(n.Attr("alpha").f, 1.0f / 6.0f);
        EXPECT_EQ(n.Attr("residual").i, 1);
      }
      if (n.op_type == "FusedConvHardSigmoid" && c.name == "conv hardsigmoid without attributes") {
        EXPECT_FLOAT_EQ(n.Attr("__diruv_fused_alpha").f, 0.2f) << c.name;
        EXPECT_FLOAT_EQ(n.Attr("__diruv_fused_beta").f, 0.5f) << c.name;
      }
      if (n.op_type == "FusedMaxPoolConcatConvRelu") {
        EXPECT_EQ(n.Attr("__diruv_pool_auto_pad").s, "SAME_UPPER");
        EXPECT_EQ(n.Attr("axis").i, 1);
        EXPECT_EQ(n.AttrInts("pads", {}), (std::vector<int64_t>{1, 1, 1, 1}));
      }
      if (n.op_type == "FusedConvMaxPoolConcat") {
        EXPECT_EQ(n.Attr("auto_pad").s, "SAME_UPPER") << c.name;
      }
      if (n.op_type == "FusedLayerNorm") {
        EXPECT_FLOAT_EQ(n.Attr("epsilon").f, 1e-5f);
      }
      if (n.op_type == "FusedScaleShift") {
        EXPECT_EQ(n.Attr("scale").f, 2.0f);
        EXPECT_EQ(n.Attr("shift").f, 1.0f);
      }
      if (n.op_type == "FusedDepthwisePointwiseConv") {
        EXPECT_EQ(n.AttrInt("group", 1), 8) << c.name;  // the depthwise node's attributes
      }
    }
  }
}

// The second run renumbers its positions from 0, so a fold there can land on the position of a
// first-run fold with other contents; that tensor must stay and the new one get a name of its
// own.
TEST(FusionPatterns, LaterPassesCarryTheirAttributesAndFolds) {
  for (const Case& c : LaterPassCases()) {
    const Graph g = Rewritten(c);
    for (const Node& n : g.nodes) {
      if (n.op_type == "FusedDepthwiseExpandGeluProjectAdd") {
        EXPECT_EQ(n.AttrInts("pads", {}), (std::vector<int64_t>{1, 1, 1, 1})) << c.name;
        EXPECT_EQ(n.AttrInts("strides", {}), (std::vector<int64_t>{1, 1})) << c.name;
        EXPECT_EQ(n.AttrString("auto_pad", ""), "NOTSET") << c.name;
        EXPECT_EQ(n.AttrInt("group", 0), g.initializers.at(n.inputs[1]).shape[0]) << c.name;
      }
      if (n.op_type == "FusedDepthwiseExpandGeluProjectAdd" && n.inputs[2].starts_with("__")) {
        EXPECT_EQ(g.initializers.at(n.inputs[2]).data, std::vector<float>(16, 0.0f));
      }
      if (n.op_type == "FusedConvHardSwish" || n.op_type == "FusedDepthwiseHardSwish") {
        EXPECT_EQ(n.AttrInts("pads", {}), c.name.find("squeeze") != std::string::npos
                                              ? (std::vector<int64_t>{0, 1, 0, 1})
                                              : (std::vector<int64_t>{1, 1, 1, 1}));
        // The unfolded weight went with the clean-up that follows the passes.
        EXPECT_FALSE(g.initializers.contains("w")) << c.name;
        EXPECT_EQ(g.initializers.at(n.inputs[2]).shape.size(), 1u) << c.name;
      }
    }
  }
}

TEST(FusionPatterns, TheFoldScalesEachOutputChannel) {
  Graph g;
  g.inputs = {"x"};
  g.outputs = {"y"};
  g.initializers.emplace("w", Tensor({2, 1, 1, 1}, {1.0f, 2.0f}));
  g.initializers.emplace("b", Tensor({2}, {0.5f, -1.0f}));
  g.initializers.emplace("s", Tensor({2}, {3.0f, 4.0f}));
  g.initializers.emplace("t", Tensor({2}, {0.25f, 1.0f}));
  Node conv{"Conv", "", {"x", "w", "b"}, {"c"}, {}};
  Node bn{"FusedBatchNormHardSwish", "", {"c", "s", "t"}, {"y"}, {}};
  g.nodes = {conv, bn};
  FoldConvBnHardSwish(g);
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(g.nodes[0].op_type, "FusedConvHardSwish");
  EXPECT_EQ(g.nodes[0].name, "fused_conv_bn_hswish");
  EXPECT_EQ(g.initializers.at("__diruv_hswish_w_0").data, (std::vector<float>{3.0f, 8.0f}));
  EXPECT_EQ(g.initializers.at("__diruv_hswish_b_0").data, (std::vector<float>{1.75f, -3.0f}));
  EXPECT_TRUE(g.initializers.contains("w"));  // until the clean-up erases it
}

TEST(FusionPatterns, ANamelessDepthwisePointwiseNodeTakesTheSuffixAlone) {
  Graph g;
  g.inputs = {"x"};
  g.outputs = {"z"};
  g.nodes = {Node{"FusedDepthwisePointwiseConv", "", {"x", "wd", "bd", "pw", "pb"}, {"p"}, {}},
             Node{"FusedGelu", "", {"p"}, {"y"}, {}}, Node{"Relu", "", {"y"}, {"z"}, {}}};
  FuseDepthwisePointwiseActivation(g);
  ASSERT_EQ(g.nodes.size(), 2u);
  EXPECT_EQ(g.nodes[0].op_type, "FusedDepthwisePointwiseConvGelu");
  EXPECT_EQ(g.nodes[0].name, "_gelu");
  EXPECT_EQ(g.nodes[0].outputs, std::vector<std::string>{"y"});
}

TEST(FusionPatterns, PlainPointwiseConvolutions) {
  Graph g;
  g.initializers.emplace("w", Tensor({6, 4, 1, 1}, std::vector<float>(24, 1.0f)));
  g.initializers.emplace("w3", Tensor({6, 4, 3, 3}, std::vector<float>(216, 1.0f)));
  auto conv = [](std::string w, std::vector<std::pair<std::string, std::vector<int64_t>>> ints,
                 std::string auto_pad = "") {
    Node n{"Conv", "c", {"x", std::move(w)}, {"y"}, {}};
    for (auto& [name, v] : ints) n.attributes[name].ints = v;
    if (!auto_pad.empty()) n.attributes["auto_pad"].s = auto_pad;
    return n;
  };
  int64_t out = 0, in = 0;
  EXPECT_TRUE(IsPlainPointwiseConv(g, conv("w", {}), &out, &in));
  EXPECT_EQ(out, 6);
  EXPECT_EQ(in, 4);
  EXPECT_TRUE(IsPlainPointwiseConv(g, conv("w", {{"pads", {0, 0, 0, 0}}}), nullptr, nullptr));
  EXPECT_TRUE(IsPlainPointwiseConv(g, conv("w", {}, "NOTSET"), nullptr, nullptr));
  EXPECT_FALSE(IsPlainPointwiseConv(g, conv("w3", {}), nullptr, nullptr));
  EXPECT_FALSE(IsPlainPointwiseConv(g, conv("graph_input", {}), nullptr, nullptr));
  EXPECT_FALSE(IsPlainPointwiseConv(g, conv("w", {{"pads", {1, 1, 1, 1}}}), nullptr, nullptr));
  EXPECT_FALSE(IsPlainPointwiseConv(g, conv("w", {{"pads", {0, 0}}}), nullptr, nullptr));
  EXPECT_FALSE(IsPlainPointwiseConv(g, conv("w", {{"strides", {2, 2}}}), nullptr, nullptr));
  EXPECT_FALSE(IsPlainPointwiseConv(g, conv("w", {{"strides", {1}}}), nullptr, nullptr));
  EXPECT_FALSE(IsPlainPointwiseConv(g, conv("w", {{"dilations", {2, 2}}}), nullptr, nullptr));
  EXPECT_FALSE(IsPlainPointwiseConv(g, conv("w", {}, "SAME_UPPER"), nullptr, nullptr));
  Node grouped = conv("w", {});
  grouped.attributes["group"].i = 2;
  EXPECT_FALSE(IsPlainPointwiseConv(g, grouped, &out, &in));
  Node one_input{"Conv", "c", {"x"}, {"y"}, {}};
  EXPECT_FALSE(IsPlainPointwiseConv(g, one_input, nullptr, nullptr));
}

TEST(FusionPatterns, SecondRunNeverTakesOverAFirstRunInitializer) {
  GraphBuilder b;
  b.Input("x", {1, 4, 3, 3}).Output("y");
  Weight(b, "wa", {4, 4, 1, 1});
  Weight(b, "wb", {6, 4, 1, 1});
  Weight(b, "kb", {1, 6, 1, 1});
  Weight(b, "wc", {2, 6, 1, 1});
  Weight(b, "kc", {1, 2, 1, 1});
  b.Node("Conv", {"x", "wa"}, {"a"}, {}, "ca").Node("Relu", {"a"}, {"ar"});
  b.Node("Conv", {"ar", "wb"}, {"b"}, {}, "cb").Node("Add", {"b", "kb"}, {"bk"});
  b.Node("Conv", {"bk", "wc"}, {"c"}, {}, "cc");
  BatchNorm(b, "c", "n", 2);
  b.Node("Add", {"n", "kc"}, {"y"});
  Graph g = ImportedGraph(b, 13);
  FuseOperatorChains(g);
  ASSERT_EQ(
      Describe(g),
      "FusedConvRelu:ca_relu(x,wa)->ar;Conv:cb_bias(ar,wb,__diruv_folded_channel_bias_direct_2)"
      "->bk;Conv:fused_conv_batchnorm(bk,__diruv_folded_weight_4,__diruv_folded_bias_4)->n;"
      "Add:Add_y(n,kc)->y;");
  const std::vector<float> first = g.initializers.at("__diruv_folded_channel_bias_direct_2").data;
  FuseOperatorChains(g);
  EXPECT_EQ(
      Describe(g),
      "FusedConvRelu:ca_relu(x,wa)->ar;Conv:cb_bias(ar,wb,__diruv_folded_channel_bias_direct_2)"
      "->bk;Conv:fused_conv_batchnorm_bias(bk,__diruv_folded_weight_4,"
      "__diruv_folded_channel_bias_direct_2_1)->y;");
  EXPECT_EQ(g.initializers.at("__diruv_folded_channel_bias_direct_2").data, first);
  EXPECT_EQ(g.initializers.at("__diruv_folded_channel_bias_direct_2_1").data.size(), 2u);
}

TEST(FusionPatterns, EmptyGraphAndChainsCutByTheEnd) {
  Graph empty;
  FuseOperatorChains(empty);
  EXPECT_TRUE(empty.nodes.empty());
  // A Conv + BatchNormalization whose BatchNormalization is missing: the list ends first.
  GraphBuilder b;
  b.Input("x", {1, 2, 2, 2}).Output("c");
  Weight(b, "w", {2, 2, 1, 1});
  b.Node("Conv", {"x", "w"}, {"c"}, {}, "conv");
  Graph g = ImportedGraph(b, 13);
  FuseOperatorChains(g);
  EXPECT_EQ(Describe(g), "Conv:conv(x,w)->c;");
}

// Nodes that connect but do not stand next to each other are not one chain.
TEST(FusionPatterns, ChainsMustBeAdjacent) {
  GraphBuilder b;
  b.Input("x", {1, 2, 2, 2}).Output("y").Output("z");
  Weight(b, "w", {2, 2, 1, 1});
  b.Node("Conv", {"x", "w"}, {"c"}, {}, "conv");
  b.Node("Sigmoid", {"x"}, {"z"});
  b.Node("Relu", {"c"}, {"y"});
  Graph g = ImportedGraph(b, 13);
  FuseOperatorChains(g);
  EXPECT_EQ(Describe(g), "Conv:conv(x,w)->c;Sigmoid:Sigmoid_z(x)->z;Relu:Relu_y(c)->y;");
}

}  // namespace
}  // namespace tavix::detail
