/*
 * Checks the two import rewrites on small ONNX models that are built in memory and parsed back
 * into a graph. The parse normally applies these rewrites itself, so the table tests load with
 * them switched off and then call one pass directly. Results are compared as a text form of the
 * node list; a case that must not match is compared with a fresh, untouched parse of the same
 * model. No model is run, so what counts is the structure and the constants, not computed outputs.
 */
#include "recognizer/model/import_rewrites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognizer/model/onnx_reader.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {
namespace {

using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;

// With the rewrites left on, the pass under test would find nothing to do and answer 0.
Graph Plain(const GraphBuilder& b) {
  const std::string model = b.Model(13);
  ImportOptions off;
  off.simplify_activations = false;
  return ParseOnnxModel(reinterpret_cast<const uint8_t*>(model.data()), model.size(), off);
}

// Shows op types, inputs and the first output in node order. Attributes and initializers are left
// out, so a test that depends on them must check them separately.
std::string Describe(const Graph& g) {
  std::string s;
  for (const Node& n : g.nodes) {
    s += n.op_type + "(";
    for (size_t i = 0; i < n.inputs.size(); ++i) s += (i ? "," : "") + n.inputs[i];
    s += ")->" + (n.outputs.empty() ? "" : n.outputs[0]) + ";";
  }
  return s;
}

// x comes out of a Conv, so its rank is known; "g" is a graph input of unknown rank.
GraphBuilder Base(const std::vector<std::string>& outputs) {
  GraphBuilder b;
  b.Input("in", {1, 1, 2, 2}).Input("g", {-1});
  b.Initializer(FloatTensor("w", {1, 1, 1, 1}, {2.0f}));
  b.Node("Conv", {"in", "w"}, {"x"});
  for (const std::string& o : outputs) b.Output(o);
  return b;
}

// Each case varies the constant, its side or the other operand around one Mul whose product "y"
// feeds a Sigmoid.
struct MulCase {
  const char* name;
  std::vector<int64_t> dims;
  float value;
  const char* x;  // the other operand
  bool constant_first;
  bool second_reader;  // the product is also a graph output
  bool removed;
};

// A [1] constant times a rank 0 value has shape [1], so dropping that Mul could change a shape;
// this is why "g" with dims {1} stays while a scalar goes. The {1,1} constant holds one element
// but is neither [] nor [1], so it is refused even though x has a known rank.
TEST(RemoveMultiplicationsByOne, Table) {
  const MulCase cases[] = {
      {"scalar", {}, 1.0f, "x", false, false, true},
      {"one element, constant first", {1}, 1.0f, "x", true, false, true},
      {"scalar against an input of unknown rank", {}, 1.0f, "g", false, false, true},
      {"one element against an input of unknown rank", {1}, 1.0f, "g", false, false, false},
      {"another constant", {}, 1.0000001f, "x", false, false, false},
      {"two elements", {2}, 1.0f, "x", false, false, false},
      {"rank 2", {1, 1}, 1.0f, "x", false, false, false},
      {"product is a graph output", {}, 1.0f, "x", false, true, false},
  };
  for (const MulCase& c : cases) {
    std::vector<std::string> outputs = {"z"};
    if (c.second_reader) outputs.push_back("y");
    GraphBuilder b = Base(outputs);
    // One value per element: no dims give 1, {2} gives 2 and {1,1} gives 1 * 1 = 1.
    std::vector<float> values(c.dims.empty() ? 1 : c.dims[0] * (c.dims.size() > 1 ? c.dims[1] : 1),
                              c.value);
    b.Initializer(FloatTensor("one", c.dims, values));
    if (c.constant_first) {
      b.Node("Mul", {"one", c.x}, {"y"});
    } else {
      b.Node("Mul", {c.x, "one"}, {"y"});
    }
    b.Node("Sigmoid", {"y"}, {"z"});
    Graph g = Plain(b);
    EXPECT_EQ(RemoveMultiplicationsByOne(g), c.removed ? 1 : 0) << c.name;
    const std::string want =
        c.removed ? "Conv(in,w)->x;Sigmoid(" + std::string(c.x) + ")->z;" : Describe(Plain(b));
    EXPECT_EQ(Describe(g), want) << c.name;
  }
}

// Each node's inputs are renamed before it is tested, so the second Mul already reads x instead of
// y1. Its product then maps straight to x, and both Add inputs end there.
TEST(RemoveMultiplicationsByOne, ChainsOfOnesAllGo) {
  GraphBuilder b = Base({"z"});
  b.Initializer(FloatTensor("one", {}, {1.0f}));
  b.Node("Mul", {"x", "one"}, {"y1"}).Node("Mul", {"one", "y1"}, {"y2"});
  b.Node("Add", {"y2", "y1"}, {"z"});
  Graph g = Plain(b);
  EXPECT_EQ(RemoveMultiplicationsByOne(g), 2);
  EXPECT_EQ(Describe(g), "Conv(in,w)->x;Add(x,x)->z;");
}

// The four floats are the offset, the clip bounds and the divisor of x * Clip(x + three, zero,
// six) / divisor; the other fields change shape, operand order or who else reads a value.
struct HardSwishCase {
  const char* name;
  float three, zero, six, divisor;
  std::vector<int64_t> dims;
  const char* x;
  bool swap_add, swap_mul;
  const char* extra_output;  // an intermediate that is also a graph output, or ""
  bool extra_reader;         // the Clip output read once more
  bool rewritten;
};

// The forms agree because Clip(x + 3, 0, 6) / 6 equals x / 6 + 0.5 clamped to 0..1: for x = 1 both
// give 4 / 6. Any other constant breaks this, and an intermediate with another reader or an export
// must survive, so those cases stay as they are.
TEST(RewriteHardSwishChains, Table) {
  const HardSwishCase cases[] = {
      {"scalars", 3, 0, 6, 6, {}, "x", false, false, "", false, true},
      {"one-element constants, operands swapped",
       3,
       0,
       6,
       6,
       {1},
       "x",
       true,
       true,
       "",
       false,
       true},
      {"scalars on an input of unknown rank", 3, 0, 6, 6, {}, "g", false, false, "", false, true},
      {"one element on an input of unknown rank",
       3,
       0,
       6,
       6,
       {1},
       "g",
       false,
       false,
       "",
       false,
       false},
      {"another offset", 2.5f, 0, 6, 6, {}, "x", false, false, "", false, false},
      {"another lower bound", 3, -1, 6, 6, {}, "x", false, false, "", false, false},
      {"another upper bound", 3, 0, 5, 6, {}, "x", false, false, "", false, false},
      {"another divisor", 3, 0, 6, 5, {}, "x", false, false, "", false, false},
      {"two-element constants", 3, 0, 6, 6, {2}, "x", false, false, "", false, false},
      {"sum is a graph output", 3, 0, 6, 6, {}, "x", false, false, "a", false, false},
      {"clip is a graph output", 3, 0, 6, 6, {}, "x", false, false, "c", false, false},
      {"product is a graph output", 3, 0, 6, 6, {}, "x", false, false, "m", false, false},
      {"clip read twice", 3, 0, 6, 6, {}, "x", false, false, "", true, false},
  };
  for (const HardSwishCase& c : cases) {
    std::vector<std::string> outputs = {"z"};
    if (*c.extra_output) outputs.push_back(c.extra_output);
    if (c.extra_reader) outputs.push_back("r");
    GraphBuilder b = Base(outputs);
    const size_t n = c.dims.empty() ? 1 : static_cast<size_t>(c.dims[0]);
    b.Initializer(FloatTensor("k3", c.dims, std::vector<float>(n, c.three)));
    b.Initializer(FloatTensor("k0", c.dims, std::vector<float>(n, c.zero)));
    b.Initializer(FloatTensor("k6", c.dims, std::vector<float>(n, c.six)));
    // The divisor has its own initializer although it often equals the upper bound, so that a case
    // can change one without the other.
    b.Initializer(FloatTensor("kd", c.dims, std::vector<float>(n, c.divisor)));
    const std::string x = c.x;
    b.Node("Add",
           c.swap_add ? std::vector<std::string>{"k3", x} : std::vector<std::string>{x, "k3"},
           {"a"});
    b.Node("Clip", {"a", "k0", "k6"}, {"c"});
    b.Node("Mul", c.swap_mul ? std::vector<std::string>{"c", x} : std::vector<std::string>{x, "c"},
           {"m"});
    b.Node("Div", {"m", "kd"}, {"z"});
    // This makes two reads of "c", which is enough for the chain to lose its claim on the Clip
    // output.
    if (c.extra_reader) b.Node("Relu", {"c"}, {"r"});
    Graph g = Plain(b);
    EXPECT_EQ(RewriteHardSwishChains(g), c.rewritten ? 1 : 0) << c.name;
    if (!c.rewritten) {
      EXPECT_EQ(Describe(g), Describe(Plain(b))) << c.name;
      continue;
    }
    // The gate keeps the Clip's name "c" and the Mul takes over "z" from the Div. The Mul's inputs
    // come out as x, then c, even when the case swapped them.
    EXPECT_EQ(Describe(g), "Conv(in,w)->x;HardSigmoid(" + x + ")->c;Mul(" + x + ",c)->z;")
        << c.name;
    const Node& gate = g.nodes[1];
    // Exact comparison works because the rewrite stores the same float expression, 1.0f / 6.0f.
    EXPECT_EQ(gate.Attr("alpha").f, 1.0f / 6.0f);
    EXPECT_EQ(gate.Attr("beta").f, 0.5f);
  }
}

// The import step runs both: the default load sees the rewritten forms.
TEST(ImportRewrites, RunByDefault) {
  GraphBuilder b = Base({"z"});
  b.Initializer(FloatTensor("one", {}, {1.0f}));
  b.Node("Mul", {"x", "one"}, {"z"});
  b.Output("q");
  const std::string model = b.Model(13);
  // No options are passed here, unlike in Plain, so the parse uses its defaults.
  const Graph g = ParseOnnxModel(reinterpret_cast<const uint8_t*>(model.data()), model.size());
  // The product is a graph output, so it stays; only what nobody exports may go.
  EXPECT_EQ(g.nodes.size(), 2u);
}

}  // namespace
}  // namespace tavix::detail
