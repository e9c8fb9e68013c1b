/*
 * Checks three graph cleanups on small hand-built models: bypassing Identity nodes, turning a pair
 * of inverse Transposes into an Identity, and dropping constants that nothing reads. Each case
 * builds a graph, imports it, runs the pass and inspects the remaining nodes or initializers. The
 * negative cases guard values that another reader or the graph's exports still need.
 */
#include <gtest/gtest.h>

#include "recognizer/rewrite/passes.h"
#include "recognizer/rewrite/rewrite_test_util.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrInts;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;

// A builder whose graph reads "A" (and "x", "z" where a case names them) and exports `outputs`.
GraphBuilder Builder(const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs) {
  GraphBuilder b;
  for (const std::string& name : inputs) b.Input(name, {2, 2});
  for (const std::string& name : outputs) b.Output(name);
  return b;
}

GraphBuilder& Transpose(GraphBuilder& b, const std::string& in, const std::string& out,
                        std::vector<int64_t> perm) {
  return b.Node("Transpose", {in}, {out}, {AttrInts("perm", std::move(perm))});
}

Graph Imported(const GraphBuilder& b) { return ImportedGraph(b, 13); }

// B and C both vanish, so the Conv must be rewired through two steps to A, not merely to B.
TEST(EliminateIdentities, ChainCollapsesToItsSource) {
  GraphBuilder b = Builder({"A"}, {"D"});
  b.Initializer(FloatTensor("W", {1, 2, 1, 1}, {1.0f, 1.0f}));
  b.Node("Identity", {"A"}, {"B"}).Node("Identity", {"B"}, {"C"}).Node("Conv", {"C", "W"}, {"D"});
  Graph g = Imported(b);
  EliminateIdentities(g);
  ASSERT_EQ(OpTypes(g), (std::vector<std::string>{"Conv"}));
  EXPECT_EQ(g.nodes[0].inputs[0], "A");
}

// The Identity producing C must stay because C is exported, yet its own input is still shortened
// from B to A. The Conv keeps reading C, which has not gone. The Identity with an empty input has
// no source to pass on, and its output is exported too.
TEST(EliminateIdentities, GraphOutputIdentityStaysAndEmptyInputStays) {
  GraphBuilder b = Builder({"A"}, {"C", "D", "E"});
  b.Node("Identity", {"A"}, {"B"})
      .Node("Identity", {"B"}, {"C"})
      .Node("Conv", {"C"}, {"D"})
      .Node("Identity", {""}, {"E"});
  Graph g = Imported(b);
  EliminateIdentities(g);
  ASSERT_EQ(OpTypes(g), (std::vector<std::string>{"Identity", "Conv", "Identity"}));
  EXPECT_EQ(g.nodes[0].inputs[0], "A");
  EXPECT_EQ(g.nodes[1].inputs[0], "C");
}

// Readers join the chain at different depths: D is three steps from A, B one and C two. All must
// end at A, including both operands of the same Add.
TEST(EliminateIdentities, LongChainsResolveForLaterReaders) {
  GraphBuilder b = Builder({"A"}, {"E", "F"});
  b.Node("Identity", {"A"}, {"B"})
      .Node("Identity", {"B"}, {"C"})
      .Node("Identity", {"C"}, {"D"})
      .Node("Add", {"D", "B"}, {"E"})
      .Node("Relu", {"C"}, {"F"});
  Graph g = Imported(b);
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
  // A pair folds when first[second[i]] == i for every i. For {0,2,3,1} and {0,3,1,2}, i = 1 gives
  // first[3] = 1; using {0,2,3,1} twice gives first[2] = 3, so it stays. Two empty lists fold
  // trivially, while unequal lengths and the out-of-range index 5 must be refused.
  const Case cases[] = {
      {{0, 2, 3, 1}, {0, 3, 1, 2}, true},  {{1, 0}, {1, 0}, true},
      {{0, 2, 3, 1}, {0, 2, 3, 1}, false}, {{}, {}, true},
      {{1, 0}, {1, 0, 2}, false},          {{1, 0}, {5, 0}, false},
  };
  for (const Case& c : cases) {
    GraphBuilder b = Builder({"x"}, {"y"});
    Transpose(b, "x", "t", c.first);
    Transpose(b, "t", "u", c.second).Node("Relu", {"u"}, {"y"});
    Graph g = Imported(b);
    FoldInverseTransposes(g);
    EXPECT_EQ(g.nodes[0].op_type == "Identity", c.folds) << ::testing::PrintToString(c.first);
    if (c.folds) {
      EXPECT_EQ(g.nodes[0].name, "fused_transpose_inverse");
      EXPECT_EQ(g.nodes[0].inputs, (std::vector<std::string>{"x"}));
      // The Identity takes over the second Transpose's output name, so the Relu needs no change at
      // this stage.
      EXPECT_EQ(g.nodes[0].outputs, (std::vector<std::string>{"u"}));
      EliminateIdentities(g);
      // Node 0 is now the Relu: the Identity is gone and its reader takes x directly.
      EXPECT_EQ(g.nodes[0].inputs[0], "x");
    }
  }
}

TEST(FoldInverseTransposes, SharedOrExportedMiddleOrMissingPermDoesNotFold) {
  GraphBuilder shared_b = Builder({"x"}, {"y"});
  Transpose(shared_b, "x", "t", {1, 0});
  // The Add reads t as well, so removing the first Transpose would leave it without an input.
  Transpose(shared_b, "t", "u", {1, 0}).Node("Add", {"u", "t"}, {"y"});
  Graph shared = Imported(shared_b);
  FoldInverseTransposes(shared);
  EXPECT_EQ(shared.nodes[0].op_type, "Transpose");

  // Here t has a single reader but is exported, so its producer must survive.
  GraphBuilder exported_b = Builder({"x"}, {"t", "u"});
  Transpose(exported_b, "x", "t", {1, 0});
  Transpose(exported_b, "t", "u", {1, 0});
  Graph exported = Imported(exported_b);
  FoldInverseTransposes(exported);
  EXPECT_EQ(exported.nodes[0].op_type, "Transpose");

  // Without perm a Transpose reverses the dimensions, so this pair would cancel mathematically,
  // but the pass folds only explicit permutations.
  GraphBuilder no_perm_b = Builder({"x"}, {"u"});
  no_perm_b.Node("Transpose", {"x"}, {"t"}).Node("Transpose", {"t"}, {"u"});
  Graph no_perm = Imported(no_perm_b);
  FoldInverseTransposes(no_perm);
  EXPECT_EQ(no_perm.nodes.size(), 2u);

  // The Relu on z stands between the two Transposes, and the pass matches neighbours in the node
  // list only.
  GraphBuilder apart_b = Builder({"x", "z"}, {"u", "r"});  // not adjacent
  Transpose(apart_b, "x", "t", {1, 0}).Node("Relu", {"z"}, {"r"});
  Transpose(apart_b, "t", "u", {1, 0});
  Graph apart = Imported(apart_b);
  FoldInverseTransposes(apart);
  EXPECT_EQ(apart.nodes[0].op_type, "Transpose");
}

// Of four initializers three survive, each for its own reason: "read" feeds a node, "out" is
// exported and "in" is a graph input. Only "dead" has no use; the empty operand of the Add names
// nothing.
TEST(DropUnusedInitializers, KeepsWhatIsReadOrExported) {
  GraphBuilder b = Builder({"x"}, {"y", "out"});
  for (const char* name : {"read", "out", "dead"}) b.Initializer(FloatTensor(name, {1}, {1.0f}));
  b.Node("Add", {"x", "read", ""}, {"y"});
  Graph g = Imported(b);
  // A declared input that is also an initializer leaves the reader's input list, so this one
  // is added after the import to check that graph inputs count as uses.
  g.initializers["in"] = Tensor({1}, {1.0f});
  g.inputs.push_back("in");
  DropUnusedInitializers(g);
  EXPECT_EQ(g.initializers.size(), 3u);
  EXPECT_FALSE(g.initializers.contains("dead"));
}

}  // namespace
}  // namespace tavix::detail
