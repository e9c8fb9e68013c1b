// The recogniser's transformer layers: a MatMul with a constant bias (and Swish), and the
// layer normalisation the export spells out in nine elementary nodes.
#include "recognizer/rewrite/chain_patterns.h"

namespace tavix::detail {
namespace {

// F's weight an initializer [K, N] and b an initializer of N values.
bool BiasFitsWeight(const ChainScan& s, const Node& f, const std::string& b) {
  // A weight that is no initializer gives null here and so no match; the size check keeps a MatMul
  // without a second input from being read out of range.
  const Tensor* w = f.inputs.size() > 1 ? s.Initializer(f.inputs[1]) : nullptr;
  const Tensor* bias = s.Initializer(b);
  // Compares the number of bias values with the columns of the weight: [120, 96] needs 96 values,
  // whether shaped [96] or [1, 96].
  return w != nullptr && bias != nullptr && w->shape.size() == 2 &&
         static_cast<int64_t>(bias->data.size()) == w->shape[1];
}

// Starts from a copy of the MatMul, so its inputs and attributes carry over, and appends the bias:
// {x, w} becomes {x, w, b}.
Node MatMulNode(const ChainScan& s, const char* op, const char* name, const std::string& b,
                const std::vector<std::string>& outputs) {
  Node node = s.First();
  node.op_type = op;
  node.name = name;
  node.inputs.push_back(b);
  node.outputs = outputs;
  return node;
}

// Accepts only the attribute form with exactly {-1}; a last axis written as a positive number does
// not match.
bool LastAxisMean(const Node& node) {
  const int64_t keepdims = node.AttrInt("keepdims", 1);
  return node.attributes.contains("axes") && node.Attr("axes").ints == std::vector<int64_t>{-1} &&
         (keepdims == 0 ? 1 : keepdims) != 0;
}

// One value per column of the normalised axis: a broadcast of another shape would scale
// something else than the fused operator does.
bool AlongLastAxis(const Tensor& t) {
  // [96] and [1, 1, 96] pass; [96, 1] has 96 values but a last dimension of 1 and fails.
  return !t.shape.empty() && static_cast<size_t>(t.shape.back()) == t.data.size();
}

bool OneElement(const ChainScan& s, const std::string& name, float* value) {
  return !name.empty() && FindScalarInitializer(s.graph, name, value);
}

}  // namespace

// Matches MatMul, Add, Sigmoid, Mul, that is y = a * sigmoid(a) with a = x * w + b. The sum must
// have exactly two uses, the Sigmoid and the Mul, because it no longer exists after the fusion.
// Returns the number of nodes replaced, or 0 with nothing written to s.out.
size_t TryMatMulBiasSwish(ChainScan& s) {
  const Node& f = s.First();
  const Node *a = s.Next(1), *sg = s.Next(2), *m = s.Next(3);
  if (m == nullptr || f.op_type != "MatMul" || f.outputs.size() != 1 || !s.Private(f.outputs[0]) ||
      !Is(a, "Add", 2) || s.Uses(a->outputs[0]) != 2 || !Is(sg, "Sigmoid", 1) ||
      sg->inputs[0] != a->outputs[0] || !s.SingleUse(sg->outputs[0]) || m->op_type != "Mul" ||
      !ReadsPair(*m, a->outputs[0], sg->outputs[0])) {
    return 0;
  }
  const std::string b = OtherOperand(*a, f.outputs[0]);
  if (b.empty() || !BiasFitsWeight(s, f, b)) return 0;
  s.out.push_back(MatMulNode(s, "FusedMatMulBiasSwish", "fused_matmul_bias_swish", b, m->outputs));
  return 4;
}

// The Swish pattern begins with these same two nodes, so the longer match has to be tried first or
// its Sigmoid and Mul are left over.
size_t TryMatMulBias(ChainScan& s) {
  const Node& f = s.First();
  const Node* a = s.Next(1);
  if (a == nullptr || f.op_type != "MatMul" || f.outputs.size() != 1 ||
      !s.SingleUse(f.outputs[0]) || a->op_type != "Add" || a->inputs.size() != 2) {
    return 0;
  }
  const std::string b = OtherOperand(*a, f.outputs[0]);
  if (b.empty() || !BiasFitsWeight(s, f, b)) return 0;
  s.out.push_back(MatMulNode(s, "FusedMatMulBias", "fused_matmul_bias", b, a->outputs));
  return 2;
}

// Matches y = gamma * (x - mean) / sqrt(mean((x - mean)^2) + eps) + beta. For a row {1, 3} the
// mean is 2, the differences {-1, 1} and the variance 1, so before gamma and beta the result is
// about {-1, 1}.
size_t TryLayerNorm(ChainScan& s) {
  const Node& r1 = s.First();
  const Node *sub = s.Next(1), *pow = s.Next(2), *r2 = s.Next(3), *e = s.Next(4), *q = s.Next(5),
             *d = s.Next(6), *g = s.Next(7), *b = s.Next(8);
  if (b == nullptr || !Is(&r1, "ReduceMean", 1) || r1.inputs[0].empty() ||
      !s.Private(r1.outputs[0]) || !LastAxisMean(r1)) {
    return 0;
  }
  // The first outputs are read right below. The last Add is not in the list because its outputs
  // are copied as a whole.
  for (const Node* node : {sub, pow, r2, e, q, d, g}) {
    if (node->outputs.size() != 1) return 0;
  }
  const std::string& x = r1.inputs[0];
  const std::string &dv = sub->outputs[0], &p = pow->outputs[0], &v = r2->outputs[0],
                    &ev = e->outputs[0], &qv = q->outputs[0], &r = d->outputs[0],
                    &gv = g->outputs[0];
  float exponent = 0, eps = 0;
  // Sub, Pow and Div are checked by operand position, since swapping them changes the result; for
  // Add and Mul the constant may stand on either side.
  if (!Is(sub, "Sub", 2) || sub->inputs[0] != x || sub->inputs[1] != r1.outputs[0] ||
      !Is(pow, "Pow", 2) || pow->inputs[0] != dv ||
      !OneElement(s, OtherOperand(*pow, dv), &exponent) || exponent != 2.0f ||
      !Is(r2, "ReduceMean", 1) || r2->inputs[0] != p || !LastAxisMean(*r2) || e->op_type != "Add" ||
      !OneElement(s, OtherOperand(*e, v), &eps) || !Is(q, "Sqrt", 1) || q->inputs[0] != ev ||
      !Is(d, "Div", 2) || d->inputs[0] != dv || d->inputs[1] != qv || g->op_type != "Mul" ||
      b->op_type != "Add") {
    return 0;
  }
  const std::string gamma = OtherOperand(*g, r), beta = OtherOperand(*b, gv);
  const Tensor *gt = s.Initializer(gamma), *bt = s.Initializer(beta);
  if (gamma.empty() || beta.empty() || gt == nullptr || bt == nullptr ||
      gt->data.size() != bt->data.size() || gt->data.empty() || !AlongLastAxis(*gt) ||
      !AlongLastAxis(*bt)) {
    return 0;
  }
  // The difference is read twice, by Pow and by Div; every other inner value has one reader. Any
  // further reader would lose its input once the nodes are replaced.
  if (s.Uses(dv) != 2 || !s.SingleUse(p) || !s.SingleUse(v) || !s.SingleUse(ev) ||
      !s.SingleUse(qv) || !s.SingleUse(r) || !s.SingleUse(gv)) {
    return 0;
  }
  Node node;
  node.op_type = "FusedLayerNorm";
  node.name = "fused_layernorm";
  node.inputs = {x, gamma, beta};
  node.outputs = b->outputs;
  // Takes over the constant found in the graph's own Add, so the result does not depend on the
  // operator's default.
  node.attributes["epsilon"] = FloatAttribute(eps);
  s.out.push_back(std::move(node));
  return 9;
}

}  // namespace tavix::detail
