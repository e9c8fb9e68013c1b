#include "recognizer/rewrite/rewrite_pipeline.h"

#include <gtest/gtest.h>

#include "recognizer/rewrite/rewrite_test_util.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrInts;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;

TEST(RewriteGraph, EmptyGraphPassesUnchanged) {
  Graph g;
  RewriteGraph(g);
  EXPECT_TRUE(g.nodes.empty());
}

TEST(RewriteGraph, CleansUpInOrder) {
  // The inverse transposes become an Identity that the second Identity round removes, and the
  // weights only the removed nodes read are dropped at the end.
  GraphBuilder b;
  b.Input("x", {2, 2}).Output("y");
  b.Initializer(FloatTensor("w", {1}, {1.0f})).Initializer(FloatTensor("dead", {1}, {1.0f}));
  b.Node("Relu", {"x", "unused_w"}, {"i"})
      .Node("Transpose", {"i"}, {"t"}, {AttrInts("perm", {1, 0})})
      .Node("Transpose", {"t"}, {"u"}, {AttrInts("perm", {1, 0})})
      .Node("Add", {"u", "w"}, {"y"});
  Graph g = ImportedGraph(b, 13);
  ASSERT_EQ(OpTypes(g), (std::vector<std::string>{"Relu", "Transpose", "Transpose", "Add"}));
  RewriteGraph(g);
  ASSERT_EQ(OpTypes(g), (std::vector<std::string>{"Relu", "Add"}));
  EXPECT_EQ(g.nodes[1].inputs[0], "i");
  EXPECT_EQ(g.initializers.size(), 1u);
  EXPECT_TRUE(g.initializers.contains("w"));
}

}  // namespace
}  // namespace tavix::detail
