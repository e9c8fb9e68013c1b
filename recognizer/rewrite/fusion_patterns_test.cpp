// The fusion passes on the small graphs of fusion_cases_test_util.h: the node list, names,
// inputs and outputs the pipeline makes of each, its switches, and the created initializers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "recognizer/rewrite/fusion_cases_test_util.h"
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
  for (const Case& c : Cases()) {
    EXPECT_EQ(Describe(Rewritten(c)), Want(c)) << c.name;
  }
}

TEST(FusionPatterns, FusedNodesCarryTheirAttributes) {
  for (const Case& c : Cases()) {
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
      if (n.op_type == "FusedLayerNorm") EXPECT_FLOAT_EQ(n.Attr("epsilon").f, 1e-5f);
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
