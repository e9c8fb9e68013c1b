#include <gtest/gtest.h>

#include "recognizer/rewrite/passes.h"
#include "recognizer/rewrite/rewrite_test_util.h"

namespace tavix::detail {
namespace {

Node MakeNode(std::string op, std::vector<std::string> in, std::vector<std::string> out) {
  Node n;
  n.op_type = std::move(op);
  n.inputs = std::move(in);
  n.outputs = std::move(out);
  return n;
}

Node Transpose(std::string in, std::string out, std::vector<int64_t> perm) {
  Node n = MakeNode("Transpose", {std::move(in)}, {std::move(out)});
  n.attributes["perm"].ints = std::move(perm);
  return n;
}

TEST(EliminateIdentities, ChainCollapsesToItsSource) {
  Graph g;
  g.nodes = {MakeNode("Identity", {"A"}, {"B"}), MakeNode("Identity", {"B"}, {"C"}),
             MakeNode("Conv", {"C", "W"}, {"D"})};
  g.outputs = {"D"};
  EliminateIdentities(g);
  ASSERT_EQ(OpTypes(g), (std::vector<std::string>{"Conv"}));
  EXPECT_EQ(g.nodes[0].inputs[0], "A");
}

TEST(EliminateIdentities, GraphOutputIdentityStaysAndEmptyInputStays) {
  Graph g;
  g.nodes = {MakeNode("Identity", {"A"}, {"B"}), MakeNode("Identity", {"B"}, {"C"}),
             MakeNode("Conv", {"C"}, {"D"}), MakeNode("Identity", {""}, {"E"})};
  g.outputs = {"C", "D", "E"};
  EliminateIdentities(g);
  ASSERT_EQ(OpTypes(g), (std::vector<std::string>{"Identity", "Conv", "Identity"}));
  EXPECT_EQ(g.nodes[0].inputs[0], "A");
  EXPECT_EQ(g.nodes[1].inputs[0], "C");
}

TEST(EliminateIdentities, LongChainsResolveForLaterReaders) {
  Graph g;
  g.nodes = {MakeNode("Identity", {"A"}, {"B"}), MakeNode("Identity", {"B"}, {"C"}),
             MakeNode("Identity", {"C"}, {"D"}), MakeNode("Add", {"D", "B"}, {"E"}),
             MakeNode("Relu", {"C"}, {"F"})};
  g.outputs = {"E", "F"};
  EliminateIdentities(g);
  ASSERT_EQ(g.nodes.size(), 2u);
  EXPECT_EQ(g.nodes[0].inputs, (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(g.nodes[1].inputs, (std::vector<std::string>{"A"}));
}

TEST(FoldInverseTransposes, Table) {
  struct Case {
    std::vector<int64_t> first, second;
    bool folds;
  };
  const Case cases[] = {
      {{0, 2, 3, 1}, {0, 3, 1, 2}, true},  {{1, 0}, {1, 0}, true},
      {{0, 2, 3, 1}, {0, 2, 3, 1}, false}, {{}, {}, true},
      {{1, 0}, {1, 0, 2}, false},          {{1, 0}, {5, 0}, false},
  };
  for (const Case& c : cases) {
    Graph g;
    g.nodes = {Transpose("x", "t", c.first), Transpose("t", "u", c.second),
               MakeNode("Relu", {"u"}, {"y"})};
    g.outputs = {"y"};
    FoldInverseTransposes(g);
    EXPECT_EQ(g.nodes[0].op_type == "Identity", c.folds) << ::testing::PrintToString(c.first);
    if (c.folds) {
      EXPECT_EQ(g.nodes[0].name, "fused_transpose_inverse");
      EXPECT_EQ(g.nodes[0].inputs, (std::vector<std::string>{"x"}));
      EXPECT_EQ(g.nodes[0].outputs, (std::vector<std::string>{"u"}));
      EliminateIdentities(g);
      EXPECT_EQ(g.nodes[0].inputs[0], "x");
    }
  }
}

TEST(FoldInverseTransposes, SharedOrExportedMiddleOrMissingPermDoesNotFold) {
  Graph shared;
  shared.nodes = {Transpose("x", "t", {1, 0}), Transpose("t", "u", {1, 0}),
                  MakeNode("Add", {"u", "t"}, {"y"})};
  shared.outputs = {"y"};
  FoldInverseTransposes(shared);
  EXPECT_EQ(shared.nodes[0].op_type, "Transpose");

  Graph exported;
  exported.nodes = {Transpose("x", "t", {1, 0}), Transpose("t", "u", {1, 0})};
  exported.outputs = {"t", "u"};
  FoldInverseTransposes(exported);
  EXPECT_EQ(exported.nodes[0].op_type, "Transpose");

  Graph no_perm;
  no_perm.nodes = {MakeNode("Transpose", {"x"}, {"t"}), MakeNode("Transpose", {"t"}, {"u"})};
  no_perm.outputs = {"u"};
  FoldInverseTransposes(no_perm);
  EXPECT_EQ(no_perm.nodes.size(), 2u);

  Graph apart;  // not adjacent
  apart.nodes = {Transpose("x", "t", {1, 0}), MakeNode("Relu", {"z"}, {"r"}),
                 Transpose("t", "u", {1, 0})};
  apart.outputs = {"u", "r"};
  FoldInverseTransposes(apart);
  EXPECT_EQ(apart.nodes[0].op_type, "Transpose");
}

TEST(DropUnusedInitializers, KeepsWhatIsReadOrExported) {
  Graph g;
  g.initializers["read"] = Tensor({1}, {1.0f});
  g.initializers["out"] = Tensor({1}, {1.0f});
  g.initializers["in"] = Tensor({1}, {1.0f});
  g.initializers["dead"] = Tensor({1}, {1.0f});
  g.nodes = {MakeNode("Add", {"x", "read", ""}, {"y"})};
  g.inputs = {"x", "in"};
  g.outputs = {"y", "out"};
  DropUnusedInitializers(g);
  EXPECT_EQ(g.initializers.size(), 3u);
  EXPECT_FALSE(g.initializers.contains("dead"));
}

}  // namespace
}  // namespace tavix::detail
