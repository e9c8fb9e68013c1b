// Squeeze-excitation blocks whose two 1x1 convolutions the main fusion pass has already fused
// with their activations: a ReduceMean gate form and a GlobalAveragePool residual form (the
// block's input added back to the gated result).
#include "recognizer/rewrite/chain_scan.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// The main pass has its own limit, 32 by default, and its switch does not reach this one: 16
// channels stay unfused here, while 24 are enough.
constexpr int64_t kGateMinChannels = 24;
constexpr int64_t kResidualMinChannels = 8;

bool Is1x1(const Tensor* w) {
  return w != nullptr && w->shape.size() == 4 && w->shape[2] == 1 && w->shape[3] == 1;
}

// C1 (FusedConvRelu) and C2 (FusedConvHardSigmoid) after the pooling node at the scan's
// position, M the Mul of x and the gate; the channel count C when all weights fit.
bool MatchGate(const ChainScan& s, const std::string& pooled, int64_t* C) {
  const Node *c1 = s.Next(1), *c2 = s.Next(2), *m = s.Next(3);
  // The three nodes must directly follow the pooling node. Asking for three inputs makes a bias
  // mandatory on both convolutions, and the intermediate results may have no second reader, since
  // they disappear.
  if (m == nullptr || !Is(c1, "FusedConvRelu", 3) || c1->inputs[0] != pooled ||
      !s.SingleUse(c1->outputs[0]) || !Is(c2, "FusedConvHardSigmoid", 3) ||
      c2->inputs[0] != c1->outputs[0] || !s.SingleUse(c2->outputs[0]) || !Is(m, "Mul", 2) ||
      !ReadsPair(*m, s.First().inputs[0], c2->outputs[0])) {
    return false;
  }
  const Tensor *w1 = s.Initializer(c1->inputs[1]), *b1 = s.Initializer(c1->inputs[2]);
  const Tensor *w2 = s.Initializer(c2->inputs[1]), *b2 = s.Initializer(c2->inputs[2]);
  if (!Is1x1(w1) || !Is1x1(w2) || b1 == nullptr || b2 == nullptr) return false;
  *C = w1->shape[1];
  // For 32 channels squeezed to 8 the weights are [8, 32, 1, 1] and [32, 8, 1, 1], with biases of
  // 8 and 32. The channel count is written before this last check, so use it only when true is
  // returned.
  const int64_t mid = w1->shape[0];
  return w2->shape[0] == *C && w2->shape[1] == mid &&
         static_cast<int64_t>(b1->data.size()) == mid &&
         static_cast<int64_t>(b2->data.size()) == *C;
}

// Call this only after MatchGate has succeeded, as the two following nodes are dereferenced
// without a test.
Node GateNode(const ChainScan& s, std::string name, const std::vector<std::string>& outputs) {
  const Node &c1 = *s.Next(1), &c2 = *s.Next(2);
  Node node;
  node.op_type = "FusedSEGateMul";
  node.name = std::move(name);
  node.inputs = {s.First().inputs[0], c1.inputs[1], c1.inputs[2], c2.inputs[1], c2.inputs[2]};
  node.outputs = outputs;
  // Values under the internal attribute names win over the plain ones; without either, the
  // HardSigmoid defaults 0.2 and 0.5 apply.
  const float alpha = c2.attributes.contains("__diruv_fused_alpha")
                          ? c2.Attr("__diruv_fused_alpha").f
                          : FloatAttr(c2, "alpha", 0.2f);
  const float beta = c2.attributes.contains("__diruv_fused_beta") ? c2.Attr("__diruv_fused_beta").f
                                                                  : FloatAttr(c2, "beta", 0.5f);
  node.attributes["alpha"] = FloatAttribute(alpha);
  node.attributes["beta"] = FloatAttribute(beta);
  return node;
}

size_t TryGateForm(ChainScan& s) {
  const Node& r = s.First();
  if (!Is(&r, "ReduceMean", 1) || !s.Private(r.outputs[0])) return 0;
  const std::vector<int64_t> axes = r.AttrInts("axes", {});
  const int64_t keepdims = r.AttrInt("keepdims", 1);
  if ((axes != std::vector<int64_t>{2, 3} && axes != std::vector<int64_t>{-2, -1}) ||
      (keepdims == 0 ? 1 : keepdims) != 1) {
    return 0;
  }
  int64_t C = 0;
  // Two uses of the block's input are the pooling and the Mul. A further reader, such as a
  // residual Add, makes this form decline.
  if (!MatchGate(s, r.outputs[0], &C) || s.IsOutput(s.Next(3)->outputs[0]) ||
      s.Uses(r.inputs[0]) != 2 || C < kGateMinChannels) {
    return 0;
  }
  s.out.push_back(
      GateNode(s, FusedName(r, "_se_gate_mul", "fused_se_gate_mul"), s.Next(3)->outputs));
  return 4;
}

size_t TryResidualForm(ChainScan& s) {
  const Node& g = s.First();
  const Node* a = s.Next(4);
  if (a == nullptr || !Is(&g, "GlobalAveragePool", 1) || !s.Private(g.outputs[0])) return 0;
  // Here the input is read three times: by the pooling, the Mul and the Add.
  const std::string& x = g.inputs[0];
  int64_t C = 0;
  if (!MatchGate(s, g.outputs[0], &C)) return 0;
  const Node& m = *s.Next(3);
  if (!s.Private(m.outputs[0]) || !Is(a, "Add", 2) || !ReadsPair(*a, x, m.outputs[0]) ||
      s.Uses(x) != 3 || s.IsOutput(x) || C < kResidualMinChannels) {
    return 0;
  }
  Node node = GateNode(s, FusedName(g, "_se_residual", "fused_se_residual"), a->outputs);
  // The residual flag makes the difference to the gate form: the result is x + x * gate and not x
  // * gate alone.
  node.attributes["residual"].i = 1;
  s.out.push_back(std::move(node));
  return 5;
}

}  // namespace

void FuseSeGateOnFusedConvs(Graph& graph) {
  using kernels::SwitchPresent;
  // The switch of the main pass's gate fusion turns off both forms here; the second switch stops
  // the residual form alone.
  if (SwitchPresent(kernels::switches::kDisableSeGateFusion)) return;
  const bool residual = !SwitchPresent(kernels::switches::kDisableSeResidualFusion);
  ChainScan scan(graph);
  scan.Run([residual](ChainScan& s) -> size_t {
    // One form starts at a ReduceMean and the other at a GlobalAveragePool, so they cannot compete
    // for the same position.
    if (const size_t n = TryGateForm(s)) return n;
    return residual ? TryResidualForm(s) : 0;
  });
}

}  // namespace tavix::detail
